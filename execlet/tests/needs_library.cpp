// A program linked against execlet_library.dll, which the tests leave out of
// its folder: Windows' loader then gives up before main ever runs.

__declspec(dllimport) int libraryAnswer();

int main()
{
    return libraryAnswer();
}
