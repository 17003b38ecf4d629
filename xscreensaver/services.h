// Wine's services that a saver does not need, demand-started in the saver's prefix and its copies.
#pragma once

// Started one after another at each boot of a prefix before any program runs, though no saver uses
// them: the device manager, the event log, the drive letters' manager and the network's two drivers.
// Demand-started (Start 3), each still starts when a program asks for it.
#define DEMAND_SERVICES(X) X(PlugPlay) X(Eventlog) X(MountMgr) X(NDIS) X(nsiproxy)
#define SERVICE_SETTING(name) \
    "\r\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Services\\" #name "]\r\n\"Start\"=dword:00000003\r\n"
// The same for regedit, in the lines of a .reg file.
#define SERVICE_SETTINGS DEMAND_SERVICES(SERVICE_SETTING)

// Sets those services to demand start in a prefix's system.reg where they start by themselves, in
// place (Wine's update, wineboot -u, starts them so again). Returns how many it changed, -1 when the
// file could not be read or written.
int DemandStartServices(const char *prefix);
