// Entry point of Tmwgr2mo.dll. The DLL is linked without the C runtime's DLL
// start-up code and the loader calls this function directly: the library has
// no static constructors, thread-local data or exit handlers that start-up
// would serve, and without that code the image has no TLS directory, which is
// what lets DisableThreadLibraryCalls succeed.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Thread attach and detach notifications would only cost every thread
    // of the host a call into a DLL that has nothing to do for them.
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

#endif
