// TIdFTP: server capabilities: "FEAT" and the feature lookups, "CLNT", "EPSV ALL", the zone-reporting
// server test and "SITE ZONE".
#include <cstdint>
#include <cstdlib>

#include "ftp/IdFTP.h"
#include "platform/rtl/SysUtils.h"

namespace {

// The greeting prefixes of servers that answer "SITE ZONE" without listing it; case and trailing space
// as these servers write them.
const char* const kZoneReportingPrefixes[] = {"Serv-U ", "BPFTP Server ", "TitanFTP server ",
                                              "Titan FTP Server "};

// The text before the first space (all of it when there is none).
std::string FirstWordOf(const std::string& entry) { return entry.substr(0, entry.find(' ')); }

// The text after the first space ("" when there is none).
std::string RestAfterFirstSpace(const std::string& entry) {
  const auto space = entry.find(' ');
  return space == std::string::npos ? std::string() : entry.substr(space + 1);
}

}  // namespace

void TIdFTP::DiscoverFeatures() {
  SendCommand("FEAT", {});
  // A 211 reply's first and last lines are its frame, not features.
  auto& features = ServerFeatures();
  features = LastReply().Text();
  if (!features.empty()) {
    features.erase(features.begin());
  }
  if (!features.empty()) {
    features.pop_back();
  }
  if (extendedDataPortInUse_) {
    extendedDataPortInUse_ = HasFeature("EPRT") && HasFeature("EPSV");
  }
  const std::string identification = clientInfo_.IdentificationText();
  if (!identification.empty() && HasFeature("CLNT")) {
    SendCommand("CLNT " + identification, {});
  }
  machineListingsUsable_ = useMLIS_ && (HasFeature("MLSD") || HasFeature("MLST"));
  FeatureArguments("LANG", serverLanguages_);
}

bool TIdFTP::HasFeature(const std::string& feature) const {
  for (const auto& entry : ServerFeatures()) {
    if (rtl::UpperCase(FirstWordOf(rtl::TrimLeft(entry))) == feature) {
      return true;
    }
  }
  return false;
}

void TIdFTP::FeatureArguments(const std::string& feature, std::vector<std::string>& args) const {
  std::string rest;
  for (const auto& entry : ServerFeatures()) {
    if (rtl::UpperCase(FirstWordOf(entry)) == feature) {
      rest = rtl::Trim(RestAfterFirstSpace(entry));
      break;
    }
  }
  args.clear();
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    args.push_back(rtl::Trim(rest.substr(0, semicolon)));
    rest = semicolon == std::string::npos ? std::string() : rest.substr(semicolon + 1);
  }
}

void TIdFTP::EnterNatFastTrack() {
  // Only a bare "EPSV" line counts: a server that qualifies its EPSV may not support "EPSV ALL".
  bool listed = false;
  for (const auto& entry : ServerFeatures()) {
    if (rtl::SameText(entry, "EPSV")) {
      listed = true;
      break;
    }
  }
  if (!listed) {
    return;
  }
  if (SendCommand("EPSV ALL", {}) == 229) {
    // A server that answered with a passive address has opened a listener nobody will use.
    SendCommand("ABOR", {});
  }
}

bool TIdFTP::IsZoneReportingServer() {
  const auto& text = GreetingReply().Text();
  if (text.empty()) {
    return false;
  }
  const std::string& first = text.front();
  for (const char* prefix : kZoneReportingPrefixes) {
    if (first.rfind(prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

bool TIdFTP::ZoneQueryWanted() {
  if (IsZoneReportingServer()) {
    return true;
  }
  for (const auto& entry : ServerFeatures()) {
    if (rtl::UpperCase(FirstWordOf(entry)) != "SITE") {
      continue;
    }
    // Only the first SITE entry is examined; its parts are compared untrimmed.
    std::string rest = RestAfterFirstSpace(entry);
    while (true) {
      const auto semicolon = rest.find(';');
      if (rtl::UpperCase(rest.substr(0, semicolon)) == "ZONE") {
        return true;
      }
      if (semicolon == std::string::npos) {
        return false;
      }
      rest.erase(0, semicolon + 1);
    }
  }
  return false;
}

void TIdFTP::QueryServerZone() {
  if (SendCommand("SITE ZONE", {}) != 210 || LastReply().Text().empty()) {
    return;
  }
  const std::string& first = LastReply().Text().front();
  const std::string number = rtl::Trim(first.size() > 3 ? first.substr(3) : std::string());
  const int64_t minutes = rtl::StrToInt(number);  // minutes west of UTC, as the server reports them
  const int64_t magnitude = std::llabs(minutes);  // 64-bit: the magnitude of INT32_MIN fits
  // No zone is a day or more away from UTC: such a reply is bogus, and a clock offset the client cannot
  // use is no reason to end a session that has logged in. The offset stays unavailable.
  if (magnitude >= 24 * 60) return;
  const double time =
      rtl::EncodeTime(static_cast<unsigned>(magnitude / 60), static_cast<unsigned>(magnitude % 60), 0, 0);
  serverTimeZone_.SetGMTOffset(minutes > 0 ? -time : time);
  serverTimeZone_.SetGMTOffsetAvailable(true);
}
