#pragma once

#include <QWidget>

#include <memory>

// The engine choice screen as the catalogue recommends on-device, cloud or
// cloud only for this machine.
std::unique_ptr<QWidget> makeEngineScreenLocal();
std::unique_ptr<QWidget> makeEngineScreenCloud();
std::unique_ptr<QWidget> makeEngineScreenCloudOnly();
// The setup screen downloading at 42 %, completed, and failed through the
// network (no Contact Support) or otherwise.
std::unique_ptr<QWidget> makeSetupScreenProgress();
std::unique_ptr<QWidget> makeSetupScreenCompleted();
std::unique_ptr<QWidget> makeSetupScreenNetworkFailed();
std::unique_ptr<QWidget> makeSetupScreenFailed();
