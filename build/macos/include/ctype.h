#pragma once
// The character classes and case changes of <ctype.h>, in the "C" locale
// (only ASCII has a class or a case). Each is a call of libSystem's function
// of that name, which every Mac exports, where Apple's own headers would
// inline a look-up in the rune table. Each takes EOF or a value of unsigned
// char.

extern "C"
{
    int isalpha  ( int c );
    int isdigit  ( int c );
    int isalnum  ( int c );
    int isspace  ( int c );
    int isupper  ( int c );
    int islower  ( int c );
    int isxdigit ( int c );
    int ispunct  ( int c );
    int isprint  ( int c );
    int toupper  ( int c );
    int tolower  ( int c );
}
