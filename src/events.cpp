/*
 * Lists each event a page can receive with the page-side type of its payload, the framework's
 * deep-link and maximized events alongside the program's own names from events.hpp.
 */
#include "events.hpp"

#include "fw/plugins/plugins.hpp"
#include "fw/window.hpp"

namespace tv::events {

const std::vector<fw::EventInfo>& all() {
  // Built once on first call; the returned reference stays valid for the rest of the run.
  static const std::vector<fw::EventInfo> list = {
      {fw::DeepLinkPlugin::kNewUrlEvent, "string[]"},
      {kQuickSwitcher, "null"},
      {kActiveWorkspace, "string | null"},
      {kShellNotes, "null"},
      {kSessionUpdated, "null"},
      {kKeychainState, kKeychainStateType},
      {fw::kMaximizedEvent, "boolean"},
      {kTrayAutostart, "null"},
      {kTrayCheckUpdates, "null"},
      {kTrayDnd, "{ label: string; until: number } | { label: null }"},
      {kTrayOpenWorkspace, "string"},
      {kTraySetStatus, "{ state: string }"},
      {kTrayShortcutSettings, "null"},
      {kTrayStatusCustom, "null"},
  };
  return list;
}

}  // namespace tv::events
