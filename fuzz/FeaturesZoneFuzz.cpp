// Fuzz target: the FEAT reply and its lookups, the zone-reporting server test and the "SITE ZONE"
// reply, over a conversation whose server side is the fuzzer's bytes.
//
// Input: one control byte (how the bytes are cut), then what the server sends: the greeting, the
// answer to FEAT (and to CLNT, EPSV ALL or ABOR when those are sent), then the answer to SITE ZONE.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/IdFTP.h"
#include "fuzz/FuzzSupport.h"

namespace {

const char* const kFeatures[] = {"EPRT", "EPSV", "MLSD", "MLST", "SIZE", "REST", "PRET",
                                 "CLNT", "UTF8", "LANG", "SITE", "AUTH", "MDTM", ""};

void CheckLookups(const TIdFTP& ftp) {
  for (const char* feature : kFeatures) {
    (void)ftp.HasFeature(feature);
    std::vector<std::string> args{"stale"};
    ftp.FeatureArguments(feature, args);
    for (const std::string& arg : args) FUZZ_CHECK(arg.find(';') == std::string::npos);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  quarvel::fuzz::MemoryIOHandler handler(std::string(reinterpret_cast<const char*>(data + 1), size - 1),
                                         data[0]);
  TIdFTP ftp;
  ftp.SetIOHandler(&handler);
  ftp.ClientInfo().SetClientName("fuzz");  // CLNT is sent when the server lists it

  try {
    ftp.ReceiveReply();
    ftp.GreetingReply().Assign(ftp.LastReply());
    ftp.DiscoverFeatures();
  } catch (const rtl::Exception&) {
    // The lookups below work on whatever features were taken in.
  }
  CheckLookups(ftp);
  for (const std::string& language : ftp.ServerLanguages())
    FUZZ_CHECK(language.find(';') == std::string::npos);

  try {
    ftp.EnterNatFastTrack();
  } catch (const rtl::Exception&) {
  }
  (void)ftp.IsZoneReportingServer();
  (void)ftp.ZoneQueryWanted();
  try {
    ftp.QueryServerZone();
  } catch (const rtl::Exception&) {
    // An offset that is no integer or no time of day; the end of the stream.
  }
  if (ftp.ServerTimeZone().GMTOffsetAvailable()) {
    // Within a day either way: the offset is hours and minutes below 24 hours.
    FUZZ_CHECK(std::fabs(ftp.ServerTimeZone().GMTOffset()) < 1.0);
  }
  ftp.SetIOHandler(nullptr);
  return 0;
}
