#pragma once

#include <QWidget>

#include <memory>

// The dashboard shell on Home with a server banner above the page, in each
// tone: with title, call-to-action button and close button, and plain (the
// message alone, neither button).
std::unique_ptr<QWidget> makeUserBannerInfo();
std::unique_ptr<QWidget> makeUserBannerInfoPlain();
std::unique_ptr<QWidget> makeUserBannerPromo();
std::unique_ptr<QWidget> makeUserBannerPromoPlain();
std::unique_ptr<QWidget> makeUserBannerWarning();
std::unique_ptr<QWidget> makeUserBannerWarningPlain();
