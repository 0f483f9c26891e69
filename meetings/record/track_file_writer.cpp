#include "meetings/record/track_file_writer.h"

double TrackFileWriter::meanSquare(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += double(s) * double(s);
  return sum / double(samples.size());
}
