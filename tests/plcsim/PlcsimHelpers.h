#pragma once
// The simulator tests run plcsim and other programs as real processes and
// talk to its pseudo-terminal as a raw serial client (tests/support).
#include "support/ChildProcess.h"
#include "support/Scratch.h"
#include "support/Terminal.h"

namespace simtest {

using testsupport::NowMs;
using testsupport::ReadFile;
using testsupport::Run;
using testsupport::RunResult;
using testsupport::Scratch;
using testsupport::SimProcess;
using testsupport::Terminal;

}  // namespace simtest
