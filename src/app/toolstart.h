#pragma once
// The tool's start-up from its parsed options to the main window shown, in one place, so the
// program and the start-up benchmark run the same calls in the same order.
#include "startoptions.h"

#include <QString>
#include <functional>
#include <memory>

class MainWindow;
class Transport;

class RunningTool {
public:
    virtual ~RunningTool() = default;
    virtual MainWindow& window() = 0;
    virtual Transport& serial() = 0; // the line the operator's window opens
};

// Called as each step of the start-up is done, with the step's name ("fonts", "settings",
// "sensor", "window", "handlers", "form-load", "shown"); the benchmark stamps them.
using StartStep = std::function<void(const char* step)>;

// Builds and shows the main window. Null, with the reason on stderr, when the tool cannot run
// (the virtual sensor does not start). The application object must exist.
std::unique_ptr<RunningTool> startTool(const StartOptions& options, const StartStep& step = {});
