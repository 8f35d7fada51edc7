// The INF store: the setup information files of staged driver packages in the Windows folder's
// "inf" subfolder, each with the files it names beside it. A package offers a printer model to
// the hardware ids its models section lists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvix::devices {

struct DriverPackage {
    std::filesystem::path inf;
    std::u16string model;  // the driver's name, and a new queue's
    std::u16string driverFile, dataFile, configFile, helpFile;
    std::u16string monitorName, monitorFile;  // the language monitor, when it names one
};

// "C:\Windows\inf" as the machine root maps it.
std::filesystem::path InfFolder();

// The first package of the store (by file name) with a model for the hardware id (compared
// without case); false when none has one.
bool FindDriverPackage(std::u16string_view hardwareId, DriverPackage* out);

// The same for one file's text (8-bit, or UTF-16 with its byte-order mark).
bool MatchInfText(const std::string& text, std::u16string_view hardwareId, DriverPackage* out);

// The entries of an INF text's version section: each key with the text after its "=" (fields
// joined by ",", strings expanded), in file order.
std::vector<std::pair<std::u16string, std::u16string>> InfVersionEntries(const std::string& text);

}  // namespace corvix::devices
