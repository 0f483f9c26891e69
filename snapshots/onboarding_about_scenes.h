#pragma once

#include <QWidget>

#include <memory>

// The about-you screen empty, and after Continue with no name.
std::unique_ptr<QWidget> makeOnboardingAbout();
std::unique_ptr<QWidget> makeOnboardingAboutError();
// The referral-source screen with nothing chosen, with one answer chosen,
// and with "Others" and its text.
std::unique_ptr<QWidget> makeOnboardingReferral();
std::unique_ptr<QWidget> makeOnboardingReferralSelected();
std::unique_ptr<QWidget> makeOnboardingReferralOthers();
// The meeting-notes introduction.
std::unique_ptr<QWidget> makeOnboardingMeetings();
