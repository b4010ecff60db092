// Device commands that open a connection of their own to the scanner (no preview needed): firmware
// version, identifier, model flag, record light, snapshot key and still resolution.
#pragma once

#include <cstdint>
#include <string>

// Result codes of the core functions: 0 done, 1 no scanner, 2 the reply's GET (or the only SET)
// failed, 3 the request's SET failed (model flag: its GET), 4 the version request's SET failed.
inline constexpr int kDevOk = 0;
inline constexpr int kDevNoScanner = 1;

// Public functions: run the core, log a failure, return the core's code. Outputs change only on success.
int ReadFwVersion(std::string& version);
int ReadDeviceID(std::string& deviceId);
int ReadDeviceModelFlag(std::string& modelFlag);
int SwitchRecordLight(bool on);
int SwitchKeyPush4Snapshot(bool on);
// Still type 1 sends 1, any other type 0; width and height go big-endian. 0 sent, 1 not.
int Com_SetStillResolution(std::uint16_t stillType, std::uint16_t width, std::uint16_t height);

// Hands Com_SetStillResolution to the model tables, which set the still resolution of the 48-megapixel
// line but sit below this folder; called once at start-up (RegisterAppModules).
void InstallDeviceCommands();

// Core functions, each with one connection.
int ReadFwVersionOnDevice(std::string& version);
int ReadDeviceIDOnDevice(std::string& deviceId, bool skipRequest);
int ReadProdTypeOnDevice(std::string& modelFlag);
int SetDevice2StopUVC(bool on);
int SetDeviceSnapshotSwitch(bool on);

// True when the firmware version belongs to the line that answers the identifier without its request.
bool IsIdWithoutRequestLine(const std::string& firmwareVersion);

// The device code of the connected scanner for start-up: the first six characters of its identifier;
// empty without a scanner or for an empty or all-F identifier.
std::string ReadDeviceCode();
