#pragma once

#include <QWidget>

#include <memory>

// The classic sign-in at its address step, at its code step with a refused
// code, and the classic about-you form.
std::unique_ptr<QWidget> makeClassicSignupEmail();
std::unique_ptr<QWidget> makeClassicSignupCode();
std::unique_ptr<QWidget> makeClassicUserInfo();
