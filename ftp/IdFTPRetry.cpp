// Failure classes, back-off and the retry loop.
#include "ftp/IdFTPRetry.h"

#include <algorithm>
#include <memory>
#include <random>
#include <thread>

#include "ftp/IdFTPExceptions.h"
#include "ftp/IdReplyRFC.h"
#include "platform/net/IdException.h"

// Repeats an operation after failures that may pass, pausing for a random, growing time in
// between. RunWithRetries catches what an attempt throws, has the classifier rethrow it to sort it
// by type, and asks RetryWait for a pause only if the failure is transient and retries remain. A
// null pointer or a type not caught by name counts as final, so an unknown error ends the loop.
TIdFailureKind ClassifyFailure(const std::exception_ptr& failure) {
  if (!failure) return TIdFailureKind::Final;
  try {
    std::rethrow_exception(failure);
  } catch (const EIdReplyRFCError& e) {
    // 421: the server is busy or going down; 425/426: the data connection did not open or broke.
    const int code = e.ReplyNumber();
    return code == 421 || code == 425 || code == 426 ? TIdFailureKind::Transient : TIdFailureKind::Final;
  } catch (const EIdSocketError& e) {
    switch (e.LastError()) {
      case 10061:  // refused: a server at its limit may not even accept
      case IdWsaEConnReset:
      case IdWsaEConnAborted:
      case IdWsaETimedOut:
        return TIdFailureKind::Transient;
      default:
        return TIdFailureKind::Final;  // no such host, no route, bad address: the next try is the same
    }
  } catch (const EIdConnClosedGracefully&) {
    return TIdFailureKind::Transient;
  } catch (const EIdClosedSocket&) {
    return TIdFailureKind::Transient;
  } catch (const EIdReadTimeout&) {
    return TIdFailureKind::Transient;
  } catch (const EIdAcceptTimeout&) {
    return TIdFailureKind::Transient;
  } catch (const EIdFTPTransferSizeMismatch&) {
    // The data connection ended early although the server said the transfer was complete.
    return TIdFailureKind::Transient;
  } catch (...) {
    return TIdFailureKind::Final;
  }
}

std::chrono::milliseconds RetryWait(const TIdRetryPolicy& policy, int retry, double random01) {
  const int64_t first = std::max<int64_t>(0, policy.FirstWait.count());
  const int64_t cap = std::max<int64_t>(first, policy.MaxWait.count());
  int64_t upper = first;
  // Doubling stops once the cap is reached. With the default 1000 and 30000 ms, retry 1 draws from
  // 1000 to 2000 ms; retry 5 reaches 32000, which is then cut to 30000.
  for (int i = 0; i < retry && upper < cap; ++i) upper *= 2;
  upper = std::min(std::max(upper, first), cap);
  const double r = std::clamp(random01, 0.0, 1.0);
  const auto wait = first + static_cast<int64_t>(r * static_cast<double>(upper - first));
  return std::chrono::milliseconds(std::min(wait, upper));
}

void RunWithRetries(const TIdRetryPolicy& policy, const std::function<void(int attempt)>& attempt,
                    const std::function<void(const TIdRetryNotice&)>& onRetry,
                    TIdRetryEnvironment environment) {
  if (!environment.Now) environment.Now = [] { return std::chrono::steady_clock::now(); };
  if (!environment.Wait)
    environment.Wait = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  if (!environment.Random01) {
    // Copying a std::function copies its lambda, so the shared pointer keeps all copies on one
    // random sequence.
    auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
    environment.Random01 = [generator] {
      return std::uniform_real_distribution<double>(0.0, 1.0)(*generator);
    };
  }
  const int maxRetries = std::max(0, policy.MaxRetries);
  const auto start = environment.Now();
  for (int number = 1;; ++number) {
    std::exception_ptr failure;
    try {
      attempt(number);
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    const int retry = number;  // the retry that would come next
    // With MaxRetries 2, the third failure gives retry 3 and is rethrown; with 0, the first one
    // is.
    if (retry > maxRetries || ClassifyFailure(failure) != TIdFailureKind::Transient)
      std::rethrow_exception(failure);
    const std::chrono::milliseconds wait = RetryWait(policy, retry, environment.Random01());
    // The wait is counted before it is spent: with MaxTime 10 s, 8.5 s gone and a 2 s wait, the
    // failure is rethrown at once.
    if (policy.MaxTime.count() > 0 && environment.Now() + wait - start > policy.MaxTime) {
      std::rethrow_exception(failure);
    }
    // Outside the try block, so an exception thrown by the callback ends the loop instead of
    // counting as a failed attempt.
    if (onRetry) onRetry(TIdRetryNotice{number + 1, maxRetries + 1, wait, failure});
    environment.Wait(wait);
  }
}
