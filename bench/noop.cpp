// A Windows program that does nothing and ends at once: the start-up bench's measure of a cold start of Wine itself.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 0;
}
