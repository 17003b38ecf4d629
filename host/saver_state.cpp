// The host's process-wide record, statically initialised before WinMain runs.
#include "saver_host.h"

SaverStateRecord SaverState;
