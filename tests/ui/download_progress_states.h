#pragma once

#include "ui/setup/download_progress_view.h"

#include <variant>

// The download row's end states, as the setup and download-sheet tests read them.
inline bool isFailed(const DownloadProgressView& view) {
  return std::holds_alternative<DownloadProgressView::Failed>(view.state());
}
inline bool isCompleted(const DownloadProgressView& view) {
  return std::holds_alternative<DownloadProgressView::Completed>(view.state());
}
