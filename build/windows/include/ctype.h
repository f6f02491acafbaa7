#pragma once
// The character classes and case changes of <ctype.h>, in the "C" locale
// (only ASCII has a class or a case), which the universal run time exports
// from api-ms-win-crt-string. Each takes EOF or a value of unsigned char.

#ifdef __cplusplus
extern "C" {
#endif

int __cdecl isalpha  ( int c );
int __cdecl isdigit  ( int c );
int __cdecl isalnum  ( int c );
int __cdecl isspace  ( int c );
int __cdecl isupper  ( int c );
int __cdecl islower  ( int c );
int __cdecl isxdigit ( int c );
int __cdecl ispunct  ( int c );
int __cdecl isprint  ( int c );
int __cdecl toupper  ( int c );
int __cdecl tolower  ( int c );

#ifdef __cplusplus
}
#endif
