/*
 * Keeps one optional settings value per thread, which taking or leaving the scope empties.
 */
#include "ssh/settings_slot.hpp"

namespace vantrel::ssh {
namespace {

thread_local std::optional<RemoteSshSettings> slot;

}  // namespace

void put_thread_settings(RemoteSshSettings settings) { slot = std::move(settings); }

std::optional<RemoteSshSettings> take_thread_settings() {
  // Moving from an optional leaves it engaged with a moved-from value, hence the reset that
  // follows.
  std::optional<RemoteSshSettings> taken = std::move(slot);
  slot.reset();
  return taken;
}

void clear_thread_settings() { slot.reset(); }

ScopedThreadSettings::ScopedThreadSettings(std::optional<RemoteSshSettings> settings) {
  if (settings) put_thread_settings(std::move(*settings));
}

ScopedThreadSettings::~ScopedThreadSettings() { clear_thread_settings(); }

}  // namespace vantrel::ssh
