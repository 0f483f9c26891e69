/*
 * Builds the onboarding screens at the window's size and brings some of them to a later state by
 * calling the methods of the view that input would lead to.
 */
#include "snapshots/onboarding_about_scenes.h"
#include "snapshots/snapshot_scene.h"

#include "ui/kit/paste_safe_text_field.h"
#include "ui/onboarding/about_form_state.h"
#include "ui/onboarding/onboarding_about_view.h"
#include "ui/onboarding/onboarding_meetings_view.h"
#include "ui/onboarding/onboarding_referral_source_view.h"

namespace {


// Returns the concrete view type so callers can go on driving it. Each call makes a new view
// model, so answers given in one scene do not reach another.
template <typename View>
std::unique_ptr<View> screen() {
  auto view = std::make_unique<View>(std::make_shared<OnboardingViewModel>());
  view->setFixedSize(kOnboardingWindowSize);
  return view;
}

}  // namespace

std::unique_ptr<QWidget> makeOnboardingAbout() { return screen<OnboardingAboutView>(); }

std::unique_ptr<QWidget> makeOnboardingAboutError() {
  auto view = screen<OnboardingAboutView>();
  view->formState().setJob(QStringLiteral("Writer"));
  // Submits with a job but no name, which is what brings up the error.
  view->submit();
  return view;
}

std::unique_ptr<QWidget> makeOnboardingReferral() { return screen<OnboardingReferralSourceView>(); }

std::unique_ptr<QWidget> makeOnboardingReferralSelected() {
  auto view = screen<OnboardingReferralSourceView>();
  view->select(QStringLiteral("linkedin"));
  return view;
}

std::unique_ptr<QWidget> makeOnboardingReferralOthers() {
  auto view = screen<OnboardingReferralSourceView>();
  // Chosen before the text is set, in the order a user would do it.
  view->select(QStringLiteral("others"));
  view->setCustomText(QStringLiteral("A friend at work"));
  return view;
}

std::unique_ptr<QWidget> makeOnboardingMeetings() { return screen<OnboardingMeetingsView>(); }
