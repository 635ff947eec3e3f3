// The data-set reader on any bytes: the input is NAME.xml, a NUL byte, then
// NAME.dat. The target list is read as the player reads it (ReadTargetList,
// from a file), the feature file is decoded from a buffer of exactly its
// length (so AddressSanitizer sees any read past its end), and the two are
// checked against each other as a loaded data set is (CheckAgreement).
//
// What must hold besides "no crash, no leak, no hang":
// - a failure is a TrackerError;
// - a feature file is accepted only when its header's length and CRC-32 are
//   those of its payload (computed here, apart from the reader);
// - what is accepted is what the tracker relies on (one descriptor row per
//   feature, templates of the template size, everything inside reference
//   space) and encodes back to the same bytes;
// - the agreement holds only for the same targets with the same sizes.
// Mutated files almost never carry a right checksum, so each one is also
// read again resealed (its length and checksum made right), which reaches
// the contents; an accepted resealed file with one payload byte changed must
// then be refused.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/track/tracker.h"
#include "platform/vision/feature_data.h"

using namespace quandelle;
using namespace quandelle::vision;

namespace {

constexpr size_t kHeaderBytes = 24;

uint32_t GetU32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void PutU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t PayloadCrc(const std::vector<uint8_t>& b) {
  return uint32_t(crc32(crc32(0L, Z_NULL, 0), b.data() + kHeaderBytes, uInt(b.size() - kHeaderBytes)));
}

// Whether the header announces the payload's true length and checksum.
bool Sealed(const std::vector<uint8_t>& b) {
  return b.size() >= kHeaderBytes && GetU32(b, 16) == b.size() - kHeaderBytes && GetU32(b, 20) == PayloadCrc(b);
}

bool Inside(cv::Point2f p, cv::Size reference) {
  return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= 0 && p.y >= 0 && p.x <= float(reference.width) &&
         p.y <= float(reference.height);
}

// What the tracker takes for granted of a decoded file.
void CheckDecoded(const FeatureFile& file) {
  fuzz::Require(!file.targets.empty(), "an accepted file has targets");
  for (const TargetFeatures& t : file.targets) {
    fuzz::Require(!t.name.empty(), "a target has a name");
    fuzz::Require(std::isfinite(t.width) && std::isfinite(t.height) && t.width > 0 && t.height > 0,
                  "a target's printed size is positive");
    fuzz::Require(t.referenceSize.width > 0 && t.referenceSize.height > 0, "reference space is not empty");
    fuzz::Require(t.reduced.type() == CV_8U && t.reduced.cols > 0 && t.reduced.rows > 0 &&
                      t.reduced.cols <= t.referenceSize.width && t.reduced.rows <= t.referenceSize.height,
                  "the reduced picture is grey and within reference space");
    fuzz::Require(t.descriptors.rows == int(t.keypoints.size()), "one descriptor per feature");
    fuzz::Require(t.keypoints.empty() || (t.descriptors.type() == CV_8U && t.descriptors.cols == kDescriptorBytes),
                  "descriptors are rows of the descriptor length");
    for (const cv::KeyPoint& k : t.keypoints) fuzz::Require(Inside(k.pt, t.referenceSize), "a feature lies inside");
    for (const TrackPoint& p : t.trackPoints) {
      fuzz::Require(Inside(p.position, t.referenceSize), "a tracking point lies inside");
      fuzz::Require(p.templ.type() == CV_8U && p.templ.rows == kTemplateSize && p.templ.cols == kTemplateSize,
                    "a template has the template size");
    }
  }
}

// Decodes `bytes` from a buffer of exactly their length; nothing when the
// reader refuses them.
std::optional<FeatureFile> Decode(const std::vector<uint8_t>& bytes) {
  const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  try {
    FeatureFile file = DecodeFeatureFile({exact.get(), bytes.size()});
    fuzz::Require(Sealed(bytes), "an accepted file carries its payload's length and CRC-32");
    CheckDecoded(file);
    fuzz::Require(EncodeFeatureFile(file) == bytes, "an accepted file encodes back to its bytes");
    return file;
  } catch (const TrackerError&) {
    return std::nullopt;
  }
}

std::optional<std::vector<TargetDefinition>> ReadList(std::string_view xml) {
  const std::filesystem::path path = fuzz::ScratchFolder("dataset") / "set.xml";
  fuzz::WriteFile(path, xml);
  try {
    std::vector<TargetDefinition> list = ReadTargetList(path.string());
    fuzz::Require(!list.empty(), "an accepted list has targets");
    for (const TargetDefinition& d : list)
      fuzz::Require(!d.name.empty() && std::isfinite(d.width) && std::isfinite(d.height) && d.width > 0 &&
                        d.height > 0,
                    "a listed target has a name and a positive size");
    return list;
  } catch (const TrackerError&) {
    return std::nullopt;
  }
}

// CheckAgreement as a data set's loading uses it: when it accepts, the file
// and the list hold the same names once each, with sizes within 1e-4.
void CheckAgreementHolds(const FeatureFile& file, const std::vector<TargetDefinition>& list) {
  try {
    CheckAgreement(file, list);
  } catch (const TrackerError&) {
    return;
  }
  fuzz::Require(file.targets.size() == list.size(), "agreeing files list as many targets");
  auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(std::fabs(a), std::fabs(b)); };
  for (const TargetDefinition& d : list) {
    auto same = [&](const TargetFeatures& t) { return t.name == d.name; };
    fuzz::Require(std::count_if(file.targets.begin(), file.targets.end(), same) == 1,
                  "an agreed target is in the .dat file once");
    const TargetFeatures& t = *std::find_if(file.targets.begin(), file.targets.end(), same);
    fuzz::Require(near(t.width, d.width) && near(t.height, d.height), "an agreed target has the listed size");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::optional<std::vector<TargetDefinition>> list = ReadList(input.substr(0, nul));
  if (nul == std::string_view::npos) return 0;
  const std::vector<uint8_t> dat(data + nul + 1, data + size);

  std::optional<FeatureFile> file = Decode(dat);
  if (!file && dat.size() > kHeaderBytes && !Sealed(dat)) {
    std::vector<uint8_t> resealed = dat;
    PutU32(resealed, 16, uint32_t(resealed.size() - kHeaderBytes));
    const uint32_t crc = PayloadCrc(resealed);
    PutU32(resealed, 20, crc);
    file = Decode(resealed);
    if (file) {
      // CRC-32 catches every change of one byte.
      std::vector<uint8_t> damaged = resealed;
      damaged[kHeaderBytes + crc % (damaged.size() - kHeaderBytes)] ^= uint8_t(1 + (crc >> 24) % 255);
      fuzz::Require(!Decode(damaged), "a file with one byte changed after sealing is refused");
    }
  }
  if (file && list) CheckAgreementHolds(*file, *list);
  return 0;
}
