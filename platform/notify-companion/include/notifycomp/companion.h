// The popup companion's work for a known job owner: the exports of "KWXNotify.dll" find the
// owner through the spooler and call these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/wintypes.h"

namespace corvix::notify {

// Runs the words on the agent of `uid`: onStarted gets the program's pid, the result is its
// exit code. Nothing when that user has no agent, the socket's peer is not that user, or the
// agent refuses.
std::optional<std::int32_t> RunOnAgent(std::uint32_t uid, const std::vector<std::u16string>& words,
                                       const std::function<void(std::uint32_t pid)>& onStarted);

// The four popups for a user; 0 when nothing was shown.
DWORD ShowErrorMessageFor(std::uint32_t uid, LPCWSTR printer, LPCWSTR port, DWORD titleId,
                          DWORD textId, DWORD errorCode, DWORD oem, DWORD lock);
// Writes "close" into the sections of that port's popups; 1 when there was one.
DWORD CloseErrorMessagesFor(LPCWSTR port);
DWORD ShowPassKeyWindowFor(std::uint32_t uid, LPCWSTR printer, LPWSTR phrase, DWORD capacity,
                           DWORD errorCode);
DWORD ShowPassKeyFailWindowFor(std::uint32_t uid, LPCWSTR printer, DWORD kind);

// The uid of a job owner's account name ("DOMAIN\user" or "user").
std::optional<std::uint32_t> UidOfAccount(const std::u16string& name);

}  // namespace corvix::notify
