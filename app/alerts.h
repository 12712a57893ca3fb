// The alert facility: background reports collected in "Alert Messages".
#pragma once

#include <string>

namespace nuvro {

struct AppState;

// GUI thread: appends the text and a line break; with `show`, brings the
// Alert Messages window forward.
void postAlert(AppState& app, const std::string& text, bool show);

// Any thread: queues the text for the next guiTick. A text queued while one is
// pending is appended after a line break.
void queueAlert(AppState& app, const std::string& text);

// GUI thread (guiTick): shows what is queued, if anything.
void alertFlush(AppState& app);

}  // namespace nuvro
