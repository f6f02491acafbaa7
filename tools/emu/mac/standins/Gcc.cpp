// Stand-in for libgcc_s.1.dylib in the emulated Mac: the unwinder of the
// Itanium C++ ABI, as a Mac's libgcc_s (10.4, 10.5) and libunwind provide it.
// It reads each image's own call-frame information (the __eh_frame section
// that the compilers write for every function, CIEs and FDEs), finds the
// frame of a return address by the FDE whose range holds it, computes the
// caller's registers from the frame's rules, and runs the two phases: a
// search that asks each frame's personality routine for a handler without
// changing anything, then a clean-up from the throwing frame to the handler's
// that lands in each landing pad the personality routine chooses.
//
// What a real unwinder does and this one refuses with a fault naming it: a
// DWARF expression as a rule, and pointer encodings relative to text or data.
// A frame with no FDE ends the walk (the end of the stack, as a real
// unwinder finds it). The compact unwind section (__unwind_info) is not read:
// the images built here carry every frame's FDE in __eh_frame as well.

#include "DwarfRead.h"
#include "Emulated.h"
#include "Unwind.h"

using DwarfRead::Byte;

namespace
{
    // Registers by DWARF number. i386 images of Darwin number ebp 4 and esp 5
    // in __eh_frame (the reverse of other i386 systems).
#if defined ( __x86_64__ )
    enum { kRegisters = 17, kStackRegister = 7, kReturnRegister = 16 };
#else
    enum { kRegisters = 9, kStackRegister = 5, kReturnRegister = 8 };
#endif
    enum { kSavedStates = 8 };

    // How a register of the caller is found from the frame's canonical
    // frame address (CFA).
    enum RuleKind : Byte { kSameValue, kUndefined, kAtOffset, kIsOffset, kInRegister };
    struct Rule { RuleKind iKind; long iValue; };

    struct Row
    {
        unsigned int  iCfaRegister;
        long          iCfaOffset;
        unsigned long iArgsSize;
        Rule          aRules [ kRegisters ];
    };

    struct Cie
    {
        const Byte       *pInstructions, *pEnd;
        unsigned long     iCodeAlignment, iReturnColumn;
        long              iDataAlignment;
        Byte              iPointerEncoding, iLsdaEncoding;
        bool              bAugmented;
        UnwindPersonality pPersonality;
    };

    struct Fde
    {
        Cie           oCie;
        unsigned long iStart, iEnd;
        void         *pLsda;
        const Byte   *pInstructions, *pEnd;
    };
}

// A frame: the registers the code of the frame sees (the stack pointer as
// it was before the frame's callee was called), the return address into it,
// and what its FDE says.
struct UnwindContext
{
    UnwindWord        aRegisters [ kRegisters ];
    UnwindWord        iIP;
    UnwindWord        iCFA;
    UnwindWord        iFunction;
    void             *pLsda;
    UnwindPersonality pPersonality;
    Row               oRow;
};

namespace
{
    // ---- Finding the FDE of an address -------------------------------------

    struct Section { const Byte *pStart, *pEnd; };

    // A section's 16-byte name field against a shorter name.
    bool SameName ( const Byte *pField, const char *pName )
    {
        unsigned int i = 0;
        for ( ; pName[i]; ++i ) if ( pField[i] != static_cast<Byte>( pName[i] ) ) return false;
        return i == 16 || pField[i] == 0;
    }

    template <typename Word> Section FindEhFrame ( const Byte *pHeader )
    {
        enum { kSegment32 = 0x1, kSegment64 = 0x19 };
        const bool b64 = sizeof ( Word ) == 8;
        const unsigned int iCommands = *reinterpret_cast<const unsigned int *>( pHeader + 16 );
        const Byte *p = pHeader + ( b64 ? 32 : 28 );
        unsigned long iSlide = 0;
        Section oFound = { nullptr, nullptr };
        for ( unsigned int i = 0; i < iCommands; ++i )
        {
            const unsigned int iCommand = reinterpret_cast<const unsigned int *>( p )[0];
            const unsigned int iSize    = reinterpret_cast<const unsigned int *>( p )[1];
            if ( iCommand == ( b64 ? kSegment64 : kSegment32 ) )
            {
                const Word *pWords = reinterpret_cast<const Word *>( p + 24 );   // vmaddr, vmsize, fileoff, filesize
                if ( pWords[2] == 0 && pWords[3] != 0 ) iSlide = reinterpret_cast<unsigned long>( pHeader ) - pWords[0];
                const unsigned int iSections = *reinterpret_cast<const unsigned int *>( p + 24 + 4 * sizeof ( Word ) + 8 );
                const Byte *s = p + ( b64 ? 72 : 56 );
                for ( unsigned int j = 0; j < iSections; ++j, s += ( b64 ? 80 : 68 ) )
                    if ( SameName ( s, "__eh_frame" ) )
                    {
                        const Word *pAddress = reinterpret_cast<const Word *>( s + 32 );
                        oFound.pStart = reinterpret_cast<const Byte *>( static_cast<unsigned long>( pAddress[0] ) );
                        oFound.pEnd   = oFound.pStart + pAddress[1];
                    }
            }
            p += iSize;
        }
        oFound.pStart += iSlide;
        oFound.pEnd   += iSlide;
        return oFound;
    }

    // The length of a CIE or FDE at *pp, which then points past it; 0 ends
    // the section.
    unsigned long EntryLength ( const Byte **pp )
    {
        unsigned long iLength = DwarfRead::Fixed<unsigned int> ( pp );
        if ( iLength == 0xffffffffu ) iLength = static_cast<unsigned long>( DwarfRead::Fixed<unsigned long long> ( pp ) );
        return iLength;
    }

    Cie ReadCie ( const Byte *p )
    {
        Cie c = { };
        const unsigned long iLength = EntryLength ( &p );
        c.pEnd = p + iLength;
        if ( DwarfRead::Fixed<unsigned int> ( &p ) != 0 ) emulated_trap_fault ( "unwinding: an FDE points at an entry that is not a CIE" );
        const Byte iVersion = *p++;
        const char *pAugmentation = reinterpret_cast<const char *>( p );
        while ( *p ) ++p;
        ++p;
        c.iCodeAlignment = DwarfRead::ULEB128 ( &p );
        c.iDataAlignment = DwarfRead::SLEB128 ( &p );
        c.iReturnColumn = iVersion == 1 ? *p++ : DwarfRead::ULEB128 ( &p );
        c.iPointerEncoding = DwarfRead::kPointerAbsolute;
        c.iLsdaEncoding = DwarfRead::kOmit;
        c.bAugmented = pAugmentation[0] == 'z';
        if ( c.bAugmented )
        {
            const unsigned long iData = DwarfRead::ULEB128 ( &p );
            const Byte *pAfter = p + iData;
            for ( const char *a = pAugmentation + 1; *a; ++a )
            {
                if ( *a == 'R' ) c.iPointerEncoding = *p++;
                else if ( *a == 'L' ) c.iLsdaEncoding = *p++;
                else if ( *a == 'P' )
                {
                    const Byte iEncoding = *p++;
                    c.pPersonality = reinterpret_cast<UnwindPersonality>( DwarfRead::Pointer ( &p, iEncoding ) );
                }
                else if ( *a != 'S' ) emulated_trap_fault ( "unwinding: a CIE augmentation the stand-in does not read" );
            }
            p = pAfter;
        }
        else if ( pAugmentation[0] ) emulated_trap_fault ( "unwinding: a CIE augmentation the stand-in does not read" );
        c.pInstructions = p;
        return c;
    }

    // The FDE whose range holds iAddress, searched in the __eh_frame of the
    // image that holds it; false when there is none.
    bool FindFde ( unsigned long iAddress, Fde *pFde )
    {
        const Byte *pHeader = static_cast<const Byte *>( emulated_trap_image_of ( reinterpret_cast<const void *>( iAddress ) ) );
        if ( !pHeader ) return false;
        const bool b64 = *reinterpret_cast<const unsigned int *>( pHeader ) == 0xfeedfacfu;
        const Section oSection = b64 ? FindEhFrame<unsigned long long> ( pHeader ) : FindEhFrame<unsigned int> ( pHeader );
        for ( const Byte *p = oSection.pStart; p && p < oSection.pEnd; )
        {
            const unsigned long iLength = EntryLength ( &p );
            if ( iLength == 0 ) break;
            const Byte *pNext = p + iLength;
            const Byte *pIdField = p;
            const unsigned int iCieOffset = DwarfRead::Fixed<unsigned int> ( &p );
            if ( iCieOffset != 0 )
            {
                const Cie oCie = ReadCie ( pIdField - iCieOffset );
                const unsigned long iStart = DwarfRead::Pointer ( &p, oCie.iPointerEncoding );
                const unsigned long iRange = DwarfRead::Pointer ( &p, oCie.iPointerEncoding & 0x0f );
                if ( iStart <= iAddress && iAddress < iStart + iRange )
                {
                    if ( oCie.iReturnColumn != kReturnRegister )
                        emulated_trap_fault ( "unwinding: a CIE names another return-address column" );
                    pFde->oCie = oCie;
                    pFde->iStart = iStart;
                    pFde->iEnd = iStart + iRange;
                    pFde->pLsda = nullptr;
                    if ( oCie.bAugmented )
                    {
                        const unsigned long iData = DwarfRead::ULEB128 ( &p );
                        const Byte *pAfter = p + iData;
                        if ( oCie.iLsdaEncoding != DwarfRead::kOmit )
                            pFde->pLsda = reinterpret_cast<void *>( DwarfRead::Pointer ( &p, oCie.iLsdaEncoding ) );
                        p = pAfter;
                    }
                    pFde->pInstructions = p;
                    pFde->pEnd = pNext;
                    return true;
                }
            }
            p = pNext;
        }
        return false;
    }

    // ---- The rows of call-frame information ---------------------------------

    unsigned int Register ( unsigned long iNumber )
    {
        if ( iNumber >= kRegisters ) emulated_trap_fault ( "unwinding: a rule for a register the stand-in does not keep" );
        return static_cast<unsigned int>( iNumber );
    }

    struct RowRun
    {
        const Cie    *pCie;
        unsigned long iLocation, iTarget;
        Row           oInitial;
        Row           aSaved [ kSavedStates ];
        unsigned int  iSaved;
    };

    // One instruction of a row program; false when the location passed the
    // target, which ends the program.
    bool Instruction ( RowRun &r, const Byte **pp, Row &oRow )
    {
        const Byte iOp = *( *pp )++;
        const Byte iLow = iOp & 0x3f;
        const long iData = r.pCie->iDataAlignment;
        unsigned long iAdvance = 0;
        switch ( iOp & 0xc0 )
        {
            case 0x40: iAdvance = iLow * r.pCie->iCodeAlignment; break;
            case 0x80: oRow.aRules[Register ( iLow )] = { kAtOffset, static_cast<long>( DwarfRead::ULEB128 ( pp ) ) * iData }; return true;
            case 0xc0: oRow.aRules[Register ( iLow )] = r.oInitial.aRules[Register ( iLow )]; return true;
            default: break;
        }
        if ( ( iOp & 0xc0 ) == 0 ) switch ( iOp )
        {
            case 0x00: return true;                                                             // nop
            case 0x01: r.iLocation = DwarfRead::Pointer ( pp, r.pCie->iPointerEncoding ); return r.iLocation <= r.iTarget;
            case 0x02: iAdvance = DwarfRead::Fixed<Byte> ( pp ) * r.pCie->iCodeAlignment; break;
            case 0x03: iAdvance = DwarfRead::Fixed<unsigned short> ( pp ) * r.pCie->iCodeAlignment; break;
            case 0x04: iAdvance = DwarfRead::Fixed<unsigned int> ( pp ) * r.pCie->iCodeAlignment; break;
            case 0x05: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) );
                         oRow.aRules[n] = { kAtOffset, static_cast<long>( DwarfRead::ULEB128 ( pp ) ) * iData }; return true; }
            case 0x06: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) ); oRow.aRules[n] = r.oInitial.aRules[n]; return true; }
            case 0x07: oRow.aRules[Register ( DwarfRead::ULEB128 ( pp ) )] = { kUndefined, 0 }; return true;
            case 0x08: oRow.aRules[Register ( DwarfRead::ULEB128 ( pp ) )] = { kSameValue, 0 }; return true;
            case 0x09: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) );
                         oRow.aRules[n] = { kInRegister, static_cast<long>( Register ( DwarfRead::ULEB128 ( pp ) ) ) }; return true; }
            case 0x0a: if ( r.iSaved == kSavedStates ) emulated_trap_fault ( "unwinding: too many remembered rows" );
                       r.aSaved[r.iSaved++] = oRow; return true;
            case 0x0b: { if ( r.iSaved == 0 ) emulated_trap_fault ( "unwinding: a row restored that was never remembered" );
                         const unsigned long iArgs = oRow.iArgsSize; oRow = r.aSaved[--r.iSaved]; oRow.iArgsSize = iArgs; return true; }
            case 0x0c: oRow.iCfaRegister = Register ( DwarfRead::ULEB128 ( pp ) ); oRow.iCfaOffset = static_cast<long>( DwarfRead::ULEB128 ( pp ) ); return true;
            case 0x0d: oRow.iCfaRegister = Register ( DwarfRead::ULEB128 ( pp ) ); return true;
            case 0x0e: oRow.iCfaOffset = static_cast<long>( DwarfRead::ULEB128 ( pp ) ); return true;
            case 0x11: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) ); oRow.aRules[n] = { kAtOffset, DwarfRead::SLEB128 ( pp ) * iData }; return true; }
            case 0x12: oRow.iCfaRegister = Register ( DwarfRead::ULEB128 ( pp ) ); oRow.iCfaOffset = DwarfRead::SLEB128 ( pp ) * iData; return true;
            case 0x13: oRow.iCfaOffset = DwarfRead::SLEB128 ( pp ) * iData; return true;
            case 0x14: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) );
                         oRow.aRules[n] = { kIsOffset, static_cast<long>( DwarfRead::ULEB128 ( pp ) ) * iData }; return true; }
            case 0x15: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) ); oRow.aRules[n] = { kIsOffset, DwarfRead::SLEB128 ( pp ) * iData }; return true; }
            case 0x2e: oRow.iArgsSize = DwarfRead::ULEB128 ( pp ); return true;
            case 0x2f: { unsigned int n = Register ( DwarfRead::ULEB128 ( pp ) );
                         oRow.aRules[n] = { kAtOffset, -static_cast<long>( DwarfRead::ULEB128 ( pp ) ) * iData }; return true; }
            case 0x0f: case 0x10: case 0x16:
                emulated_trap_fault ( "unwinding: a DWARF expression in a frame rule, which the stand-in does not evaluate" );
            default:
                emulated_trap_fault ( "unwinding: a call-frame instruction the stand-in does not know" );
        }
        r.iLocation += iAdvance;
        return r.iLocation <= r.iTarget;
    }

    void RunProgram ( RowRun &r, const Byte *p, const Byte *pEnd, Row &oRow )
    {
        while ( p < pEnd && Instruction ( r, &p, oRow ) ) { }
    }

    // The row of the frame at iAddress (an address inside the FDE's range).
    Row RowAt ( const Fde &f, unsigned long iAddress )
    {
        RowRun r = { };
        r.pCie = &f.oCie;
        r.iTarget = iAddress;
        Row oRow = { };
        r.iLocation = f.iStart;
        RunProgram ( r, f.oCie.pInstructions, f.oCie.pEnd, oRow );
        r.oInitial = oRow;
        r.iLocation = f.iStart;
        RunProgram ( r, f.pInstructions, f.pEnd, oRow );
        return oRow;
    }

    // ---- Frames -----------------------------------------------------------

    // Reads the FDE of the frame whose return address c.iIP is; false when
    // no image or FDE holds it (the end of the stack). The return address
    // lies after the call, so the frame is looked up at the byte before it.
    bool DescribeFrame ( UnwindContext &c )
    {
        Fde f;
        if ( c.iIP == 0 || !FindFde ( c.iIP - 1, &f ) ) return false;
        c.oRow = RowAt ( f, c.iIP - 1 );
        c.iFunction = f.iStart;
        c.pLsda = f.pLsda;
        c.pPersonality = f.oCie.pPersonality;
        c.iCFA = c.aRegisters[c.oRow.iCfaRegister] + static_cast<unsigned long>( c.oRow.iCfaOffset );
        return true;
    }

    // Moves c to the frame of its caller by the rules of DescribeFrame.
    void StepToCaller ( UnwindContext &c )
    {
        UnwindWord aCaller [ kRegisters ];
        for ( unsigned int i = 0; i < kRegisters; ++i )
        {
            const Rule &r = c.oRow.aRules[i];
            switch ( r.iKind )
            {
                case kSameValue:  aCaller[i] = c.aRegisters[i]; break;
                case kUndefined:  aCaller[i] = 0; break;
                case kAtOffset:   aCaller[i] = *reinterpret_cast<const UnwindWord *>( c.iCFA + static_cast<unsigned long>( r.iValue ) ); break;
                case kIsOffset:   aCaller[i] = c.iCFA + static_cast<unsigned long>( r.iValue ); break;
                case kInRegister: aCaller[i] = c.aRegisters[r.iValue]; break;
            }
        }
        aCaller[kStackRegister] = c.iCFA;
        for ( unsigned int i = 0; i < kRegisters; ++i ) c.aRegisters[i] = aCaller[i];
        // A frame with no rule for its return address is the outermost one.
        const RuleKind iReturn = c.oRow.aRules[kReturnRegister].iKind;
        c.iIP = iReturn == kUndefined || iReturn == kSameValue ? 0 : c.aRegisters[kReturnRegister];
    }
}

// Loads the registers of aRegisters (those the landing pad may rely on: the
// callee-saved ones, the stack pointer, the exception and selector
// registers) and jumps to the return-address slot's value.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void unwind_jump ( const UnwindWord *aRegisters ) __asm__ ( "unwind_jump" );

namespace
{
    [[noreturn]] void Install ( UnwindContext &c )
    {
        c.aRegisters[kStackRegister] += c.oRow.iArgsSize;
        c.aRegisters[kReturnRegister] = c.iIP;
        unwind_jump ( c.aRegisters );
    }

    // Phase 2 from the frame c, down to the frame whose CFA phase 1 chose:
    // lands in the first landing pad a personality routine installs.
    UnwindReasonCode Cleanup ( UnwindContext c, UnwindException *pException )
    {
        for ( ;; )
        {
            if ( !DescribeFrame ( c ) ) return kUnwindFatalPhase2Error;
            const bool bHandlerFrame = c.iCFA == pException->pPrivate2;
            if ( c.pPersonality )
            {
                const UnwindReasonCode r = c.pPersonality ( 1, kUnwindCleanupPhase | ( bHandlerFrame ? kUnwindHandlerFrame : 0 ),
                                                            pException->iClass, pException, &c );
                if ( r == kUnwindInstallContext ) Install ( c );
                if ( r != kUnwindContinueUnwind ) return kUnwindFatalPhase2Error;
            }
            if ( bHandlerFrame ) return kUnwindFatalPhase2Error;
            StepToCaller ( c );
        }
    }
}

// The entries below save the caller's registers as the frame they return
// into sees them, then call these with the exception and that frame.
extern "C"
{
    __attribute__((visibility("hidden"))) UnwindReasonCode unwind_raise ( UnwindException *pException, const UnwindWord *aRegisters ) __asm__ ( "unwind_raise" );
    __attribute__((visibility("hidden"))) void unwind_resume ( UnwindException *pException, const UnwindWord *aRegisters ) __asm__ ( "unwind_resume" );
}

static UnwindContext FirstFrame ( const UnwindWord *aRegisters )
{
    UnwindContext c = { };
    for ( unsigned int i = 0; i < kRegisters; ++i ) c.aRegisters[i] = aRegisters[i];
    c.iIP = aRegisters[kReturnRegister];
    return c;
}

// Phase 1 from the caller of _Unwind_RaiseException: the first frame whose
// personality routine finds a handler is the one phase 2 stops in. Returns
// only when there is none (end of stack) or a routine fails.
UnwindReasonCode unwind_raise ( UnwindException *pException, const UnwindWord *aRegisters )
{
    UnwindContext c = FirstFrame ( aRegisters );
    for ( ;; )
    {
        if ( !DescribeFrame ( c ) ) return kUnwindEndOfStack;
        if ( c.pPersonality )
        {
            const UnwindReasonCode r = c.pPersonality ( 1, kUnwindSearchPhase, pException->iClass, pException, &c );
            if ( r == kUnwindHandlerFound ) break;
            if ( r != kUnwindContinueUnwind ) return kUnwindFatalPhase1Error;
        }
        StepToCaller ( c );
    }
    pException->pPrivate2 = c.iCFA;
    return Cleanup ( FirstFrame ( aRegisters ), pException );
}

// Phase 2 again from the frame whose clean-up ended in _Unwind_Resume.
void unwind_resume ( UnwindException *pException, const UnwindWord *aRegisters )
{
    Cleanup ( FirstFrame ( aRegisters ), pException );
    emulated_trap_fault ( "_Unwind_Resume: the clean-up phase found no handler frame (a fatal phase 2 error)" );
}

#if defined ( __x86_64__ )
// Slots by DWARF number, 8 bytes each: rbx 3, rbp 6, rsp 7, r12-r15 12-15, rip 16.
#define UNWIND_ENTRY( name, target ) \
    ".globl " name "\n.p2align 4\n" name ":\n" \
    "  movq %rsp, %rax\n  subq $136, %rsp\n" \
    "  movq %rbx, 24(%rsp)\n  movq %rbp, 48(%rsp)\n" \
    "  movq %r12, 96(%rsp)\n  movq %r13, 104(%rsp)\n  movq %r14, 112(%rsp)\n  movq %r15, 120(%rsp)\n" \
    "  movq (%rax), %rcx\n  movq %rcx, 128(%rsp)\n  leaq 8(%rax), %rcx\n  movq %rcx, 56(%rsp)\n" \
    "  movq %rsp, %rsi\n  call " target "\n  addq $136, %rsp\n  ret\n"
__asm__ ( ".text\n"
          UNWIND_ENTRY ( "__Unwind_RaiseException", "unwind_raise" )
          UNWIND_ENTRY ( "__Unwind_Resume", "unwind_resume" )
          ".private_extern unwind_jump\n.p2align 4\nunwind_jump:\n"
          "  movq 0(%rdi), %rax\n  movq 8(%rdi), %rdx\n  movq 24(%rdi), %rbx\n  movq 48(%rdi), %rbp\n"
          "  movq 96(%rdi), %r12\n  movq 104(%rdi), %r13\n  movq 112(%rdi), %r14\n  movq 120(%rdi), %r15\n"
          "  movq 56(%rdi), %rsp\n  jmpq *128(%rdi)\n" );
#else
// Slots by DWARF number, 4 bytes each: ebx 3, ebp 4, esp 5, esi 6, edi 7,
// eip 8; the call's two arguments below them keep the stack 16-aligned.
#define UNWIND_ENTRY( name, target ) \
    ".globl " name "\n.p2align 4\n" name ":\n" \
    "  movl %esp, %eax\n  subl $76, %esp\n" \
    "  movl %ebx, 20(%esp)\n  movl %ebp, 24(%esp)\n  movl %esi, 32(%esp)\n  movl %edi, 36(%esp)\n" \
    "  movl (%eax), %ecx\n  movl %ecx, 40(%esp)\n  leal 4(%eax), %ecx\n  movl %ecx, 28(%esp)\n" \
    "  movl 4(%eax), %ecx\n  movl %ecx, 0(%esp)\n  leal 8(%esp), %ecx\n  movl %ecx, 4(%esp)\n" \
    "  call " target "\n  addl $76, %esp\n  ret\n"
__asm__ ( ".text\n"
          UNWIND_ENTRY ( "__Unwind_RaiseException", "unwind_raise" )
          UNWIND_ENTRY ( "__Unwind_Resume", "unwind_resume" )
          ".private_extern unwind_jump\n.p2align 4\nunwind_jump:\n"
          "  movl 4(%esp), %ecx\n  movl 0(%ecx), %eax\n  movl 8(%ecx), %edx\n  movl 12(%ecx), %ebx\n"
          "  movl 16(%ecx), %ebp\n  movl 24(%ecx), %esi\n  movl 28(%ecx), %edi\n"
          "  movl 20(%ecx), %esp\n  jmp *32(%ecx)\n" );
#endif

// ---- The personality routine's view of a frame -----------------------------

UnwindWord _Unwind_GetGR ( UnwindContext *c, int iIndex )
{
    return c->aRegisters[Register ( static_cast<unsigned long>( iIndex ) )];
}

void _Unwind_SetGR ( UnwindContext *c, int iIndex, UnwindWord iValue )
{
    c->aRegisters[Register ( static_cast<unsigned long>( iIndex ) )] = iValue;
}

UnwindWord _Unwind_GetIP ( UnwindContext *c ) { return c->iIP; }

// Every frame here is one a call left (no signal frames).
UnwindWord _Unwind_GetIPInfo ( UnwindContext *c, int *pBeforeInstruction )
{
    *pBeforeInstruction = 0;
    return c->iIP;
}

void _Unwind_SetIP ( UnwindContext *c, UnwindWord iValue ) { c->iIP = iValue; }

UnwindWord _Unwind_GetCFA ( UnwindContext *c ) { return c->iCFA; }

UnwindWord _Unwind_GetRegionStart ( UnwindContext *c ) { return c->iFunction; }

void *_Unwind_GetLanguageSpecificData ( UnwindContext *c ) { return c->pLsda; }

void _Unwind_DeleteException ( UnwindException *pException )
{
    if ( pException->pCleanup ) pException->pCleanup ( kUnwindForeignException, pException );
}
