#pragma once
// The loader's programming interface of <dlfcn.h>, for the macOS cross
// build's host probe; libSystem provides it at run time.

#define RTLD_LAZY   0x1
#define RTLD_NOW    0x2
#define RTLD_LOCAL  0x4
#define RTLD_GLOBAL 0x8

extern "C"
{
    void *dlopen  ( const char *pPath, int iMode );
    void *dlsym   ( void *pHandle, const char *pName );
    int   dlclose ( void *pHandle );
    char *dlerror ( );
}
