// The DLL that needs_library.cpp is linked against.

__declspec(dllexport) int libraryAnswer()
{
    return 0;
}
