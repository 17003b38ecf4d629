// The host's process-wide record, statically initialised before WinMain runs.
#include "saver_host.h"

SaverStateRecord SaverState = {
    nullptr, nullptr, FALSE,
    0, FALSE, NoPasswordRequestYet,
    nullptr, nullptr,
    nullptr, nullptr, nullptr,
    DefaultMouseThreshold, { 0, 0 },
    { 0, 0, 0, 0 }, 0,
};
