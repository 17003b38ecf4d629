// The module's entry point: records the instance and runs one mode under the fault guard.
#include "saver_host.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR commandLine, int)
{
    SaverState.instance = instance;
    return RunUnderFaultGuard(RunSelectedMode, commandLine);
}
