/*
 * Reduces the remote onboarding section to the screens that can be rendered, falls back to the
 * built-in flow when none remain, and otherwise makes sure the engine choice is among them. The
 * instance method only fetches the current section; the static one holds the rules.
 */
#include "onboarding/onboarding_config_loader.h"

#include "core/remote_config.h"
#include "platform/base/log.h"

#include <algorithm>

namespace {

using Entry = OnboardingFlowConfig::ScreenEntry;
using ScreenID = OnboardingFlowConfig::ScreenID;

const Log& onboardingConfigLoaderLog() {
  static const Log l(QStringLiteral("OnboardingConfig"));
  return l;
}

// Returns an insertion index, so a match at the first entry gives 1; -1 means the id is absent.
qsizetype positionAfterFirst(const QList<Entry>& entries, QLatin1StringView id) {
  const auto it = std::ranges::find(entries, id, &Entry::id);
  return it == entries.end() ? -1 : (it - entries.begin()) + 1;
}

}  // namespace

OnboardingConfigLoader& OnboardingConfigLoader::shared() {
  static OnboardingConfigLoader loader;
  return loader;
}

OnboardingFlowConfig OnboardingConfigLoader::loadConfig() const {
  return loadConfig(RemoteConfig::shared().payload().onboarding);
}

OnboardingFlowConfig OnboardingConfigLoader::loadConfig(const OnboardingFlowConfig& section) {
  QList<Entry> kept;
  for (const Entry& entry : section.screens) {
    if (ScreenID::renderable().contains(entry.id)) kept.append(entry);
  }
  if (kept.isEmpty()) {
    onboardingConfigLoaderLog().error(QStringLiteral("Onboarding: payload had no renderable screens; using baked default."));
    return OnboardingFlowConfig::defaultConfig();
  }
  // A flow that names the engine choice is taken exactly as sent.
  if (std::ranges::find(kept, ScreenID::engineSelection, &Entry::id) != kept.end())
    return OnboardingFlowConfig{.screens = kept, .version = section.version};

  // Sorting must precede the search, because the insertion index only makes sense in display
  // order.
  QList<Entry> screens = OnboardingFlowConfig{.screens = kept}.sortedScreens();
  qsizetype at = positionAfterFirst(screens, ScreenID::userInfo);
  // Without a user-info screen the choice follows the welcome screen, and without either it goes
  // last.
  if (at < 0) at = positionAfterFirst(screens, ScreenID::welcome);
  if (at < 0) at = screens.size();
  screens.insert(at, Entry{.id = ScreenID::engineSelection, .order = 0, .isRequired = true, .canSkip = false,
                           .canGoBack = false});
  // Renumbering keeps the inserted entry, whose order is 0, in place when the flow is sorted
  // again: orders 10, 0, 20 become 1, 2, 3.
  for (qsizetype i = 0; i < screens.size(); ++i) screens[i].order = i + 1;
  return OnboardingFlowConfig{.screens = screens, .version = section.version};
}
