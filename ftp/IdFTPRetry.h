// Retrying a whole FTP session after a transient failure: the classifier of failures, the back-off
// with jitter and the loop that runs attempts under a policy. Nothing here is used unless a caller asks
// for it: TIdFTP itself never retries.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <string>

enum class TIdFailureKind { Transient, Final };

// Transient: the server's 421 (too many users, closing), 425/426 (data connection not opened, cut),
// the connection refused, reset, aborted, closed or timed out at the greeting or during the transfer,
// a read or accept time-out, and a binary transfer that ended short of its announced size. Everything
// else is final: other replies (530 after PASS, 550, ...), a local write error, a TLS refusal, an
// aborted transfer, any exception not of the connection layer.
TIdFailureKind ClassifyFailure(const std::exception_ptr& failure);

struct TIdRetryPolicy {
  int MaxRetries = 0;  // attempts after the first; 0: no retry (the default)
  // No retry starts once this much time has passed since the first attempt began, nor one whose
  // wait would end past it; zero: no limit.
  std::chrono::milliseconds MaxTime{0};
  // The wait before retry k is drawn uniformly from [FirstWait, min(MaxWait, FirstWait * 2^k)]:
  // 1-2 s before the first retry, then windows doubling up to the cap. The floor keeps a crowd of
  // clients refused together from coming back at once.
  std::chrono::milliseconds FirstWait{1000};
  std::chrono::milliseconds MaxWait{30000};
};

// The wait before retry `retry` (1 = the first retry) for `random01` in [0, 1).
std::chrono::milliseconds RetryWait(const TIdRetryPolicy& policy, int retry, double random01);

// What the loop needs from the world, each replaceable by a test: the clock, the wait and the dice.
struct TIdRetryEnvironment {
  std::function<std::chrono::steady_clock::time_point()> Now;  // default: steady_clock
  std::function<void(std::chrono::milliseconds)> Wait;         // default: the thread sleeps
  std::function<double()> Random01;                            // default: a seeded generator
};

// Told before each wait: the attempt that follows it (2 for the first retry) of how many at most,
// how long the wait is, and the failure that ended the attempt before.
struct TIdRetryNotice {
  int NextAttempt = 0;
  int MaxAttempts = 0;
  std::chrono::milliseconds Wait{0};
  std::exception_ptr Failure;
};

// Runs attempt(1), and after each transient failure waits and runs the next attempt, while the policy
// allows. Returns after the first attempt that returns; rethrows the last failure (unchanged) when it
// is final or the policy is spent.
void RunWithRetries(const TIdRetryPolicy& policy, const std::function<void(int attempt)>& attempt,
                    const std::function<void(const TIdRetryNotice&)>& onRetry = {},
                    TIdRetryEnvironment environment = {});
