/*
 * Turns the features of a data set into the bytes of a .dat file and back, and compares them with
 * the target list. Writing builds the whole payload first, because the header in front of it
 * carries the payload's length and checksum. Reading goes the other way: the header, length and
 * checksum must pass before a cursor walks the payload target by target. The field order is kept
 * by hand in both the encoder and the target decoder, so a change to one needs the same change in
 * the other. Rejected input ends in a TrackerError, to which the file reader adds the path.
 */
#include "platform/vision/feature_data.h"

#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace quandelle::vision {
namespace {

// Four bare characters without a terminating zero, so they are compared with memcmp and not as a
// string.
constexpr char kMagic[4] = {'Q', 'D', 'A', 'T'};
// Six fields of four bytes. Reader also adds this to its payload offsets to report positions in
// the file.
constexpr size_t kHeaderBytes = 24;
// Limits that keep a damaged file from asking for absurd allocations.
constexpr uint32_t kMaxTargets = 10000;
constexpr uint32_t kMaxNameBytes = 1024;
// With both sides at this limit the reduced picture takes 8192 * 8192 bytes, 64 MiB.
constexpr uint32_t kMaxReferenceSide = 8192;

class Writer {
 public:
  void U32(uint32_t v) {
    // Shifting the value instead of copying its memory gives the same bytes on any host: 480
    // (0x1E0) becomes E0 01 00 00.
    for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(uint32_t(v)); }
  void F32(float v) {
    uint32_t u;
    // Copies the bit pattern, so a float comes back bit for bit; a cast would convert the number
    // to an integer.
    std::memcpy(&u, &v, 4);
    U32(u);
  }
  void Bytes(const uint8_t* p, size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
  void Str(const std::string& s) {
    U32(uint32_t(s.size()));
    Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // A CV_8U matrix, row by row.
  void Plane(const cv::Mat& m) {
    // A matrix may have padding between its rows, so one copy of the whole block could pick up
    // bytes that are not pixels.
    for (int r = 0; r < m.rows; ++r) Bytes(m.ptr<uint8_t>(r), size_t(m.cols) * m.elemSize());
  }
  std::vector<uint8_t>& Out() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A cursor over bytes it does not own. Reads pass through Need before they touch memory, and
// `what` names the item in the error message.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t Left() const { return bytes_.size() - at_; }
  void Need(size_t n, const char* what) {
    // Compares with what is left instead of adding n to the position, so a huge n cannot wrap
    // round and pass.
    if (Left() < n)
      throw TrackerError(std::string("the file ends inside ") + what + " (at byte " +
                         std::to_string(at_ + kHeaderBytes) + ")");
  }
  uint32_t U32(const char* what) {
    Need(4, what);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(bytes_[at_ + i]) << (8 * i);
    at_ += 4;
    return v;
  }
  int32_t I32(const char* what) { return int32_t(U32(what)); }
  float F32(const char* what) {
    uint32_t u = U32(what);
    float v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  // The pointer leads into the caller's buffer and is good only as long as that buffer lives.
  const uint8_t* Bytes(size_t n, const char* what) {
    Need(n, what);
    const uint8_t* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  std::string Str(const char* what) {
    uint32_t n = U32(what);
    if (n > kMaxNameBytes) throw TrackerError(std::string(what) + " is " + std::to_string(n) + " bytes long");
    const uint8_t* p = Bytes(n, what);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  cv::Mat Plane(int rows, int cols, const char* what) {
    const uint8_t* p = Bytes(size_t(rows) * size_t(cols), what);
    // The matrix header only wraps the file's bytes; clone gives it pixels of its own, so the
    // result outlives the buffer. The const_cast is there because the constructor takes a
    // non-const pointer, and clone only reads through it.
    return cv::Mat(rows, cols, CV_8U, const_cast<uint8_t*>(p)).clone();
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

// For header fields; the caller must have checked that four bytes are there. The casts come before
// the shifts because a byte would otherwise be promoted to signed int, which a shift by 24 can
// overflow.
uint32_t ReadU32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

uint32_t Crc32(std::span<const uint8_t> bytes) {
  // This call yields zlib's starting value for the running checksum.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB per call; a payload is far smaller.
  return uint32_t(crc32(crc, bytes.data(), uInt(bytes.size())));
}

bool Finite(float v) { return std::isfinite(v); }

// Reads the fields in the order EncodeFeatureFile writes them and checks sizes and counts before
// allocating for them. A throw leaves `t` half filled.
void DecodeTarget(Reader& in, TargetFeatures& t) {
  t.name = in.Str("a target name");
  if (t.name.empty()) throw TrackerError("a target has an empty name");
  const std::string where = "target \"" + t.name + "\": ";
  t.width = in.F32("a target size");
  t.height = in.F32("a target size");
  // NaN compares false with everything, so the sign tests alone would let it through.
  if (!Finite(t.width) || !Finite(t.height) || t.width <= 0 || t.height <= 0)
    throw TrackerError(where + "the printed size is not positive");
  t.pictureWidth = int(in.U32("the picture size"));
  t.pictureHeight = int(in.U32("the picture size"));
  t.score = in.F32("the score");
  // Declarators are evaluated from left to right, so the width is read before the height. Merging
  // the two reads into the arguments of one call would lose that order.
  uint32_t rw = in.U32("the reference size"), rh = in.U32("the reference size");
  if (rw == 0 || rh == 0 || rw > kMaxReferenceSide || rh > kMaxReferenceSide)
    throw TrackerError(where + "reference space is " + std::to_string(rw) + " x " + std::to_string(rh));
  t.referenceSize = cv::Size(int(rw), int(rh));
  uint32_t pw = in.U32("the reduced picture's size"), ph = in.U32("the reduced picture's size");
  if (pw == 0 || ph == 0 || pw > rw || ph > rh)
    throw TrackerError(where + "the reduced picture is " + std::to_string(pw) + " x " + std::to_string(ph));
  // The file stores width first, while Plane takes rows first.
  t.reduced = in.Plane(int(ph), int(pw), "the reduced picture");

  uint32_t features = in.U32("the feature count");
  // 24 bytes of geometry and the descriptor per feature.
  if (features > in.Left() / (24 + kDescriptorBytes))
    throw TrackerError(where + std::to_string(features) + " features do not fit in the file");
  t.keypoints.resize(features);
  for (cv::KeyPoint& k : t.keypoints) {
    k.pt.x = in.F32("a feature");
    k.pt.y = in.F32("a feature");
    k.size = in.F32("a feature");
    k.angle = in.F32("a feature");
    k.response = in.F32("a feature");
    k.octave = in.I32("a feature");
    // The far edges are included: x may equal the reference width.
    if (!Finite(k.pt.x) || !Finite(k.pt.y) || k.pt.x < 0 || k.pt.y < 0 || k.pt.x > float(rw) || k.pt.y > float(rh))
      throw TrackerError(where + "a feature lies outside the reference picture");
  }
  t.descriptors = in.Plane(int(features), kDescriptorBytes, "the descriptors");

  uint32_t points = in.U32("the tracking point count");
  // Each point takes 8 bytes of position and 15 * 15 of template, 233 in all.
  if (points > in.Left() / (8 + kTemplateSize * kTemplateSize))
    throw TrackerError(where + std::to_string(points) + " tracking points do not fit in the file");
  t.trackPoints.resize(points);
  for (TrackPoint& p : t.trackPoints) {
    p.position.x = in.F32("a tracking point");
    p.position.y = in.F32("a tracking point");
    if (!Finite(p.position.x) || !Finite(p.position.y) || p.position.x < 0 || p.position.y < 0 ||
        p.position.x > float(rw) || p.position.y > float(rh))
      throw TrackerError(where + "a tracking point lies outside the reference picture");
    p.templ = in.Plane(kTemplateSize, kTemplateSize, "a template");
  }
}

}  // namespace

// Inconsistent matrices stop it with OpenCV's own exception, not a TrackerError. Any change to the
// layout also needs a new kFeatureFileVersion, or older files would be misread.
std::vector<uint8_t> EncodeFeatureFile(const FeatureFile& file) {
  Writer payload;
  payload.U32(uint32_t(file.targets.size()));
  for (const TargetFeatures& t : file.targets) {
    CV_Assert(t.reduced.type() == CV_8U && t.descriptors.rows == int(t.keypoints.size()));
    // Without keypoints the descriptor matrix has no rows and adds no bytes, so its type and width
    // do not matter.
    CV_Assert(t.keypoints.empty() || (t.descriptors.type() == CV_8U && t.descriptors.cols == kDescriptorBytes));
    payload.Str(t.name);
    payload.F32(t.width);
    payload.F32(t.height);
    payload.U32(uint32_t(t.pictureWidth));
    payload.U32(uint32_t(t.pictureHeight));
    payload.F32(t.score);
    payload.U32(uint32_t(t.referenceSize.width));
    payload.U32(uint32_t(t.referenceSize.height));
    payload.U32(uint32_t(t.reduced.cols));
    payload.U32(uint32_t(t.reduced.rows));
    payload.Plane(t.reduced);
    payload.U32(uint32_t(t.keypoints.size()));
    for (const cv::KeyPoint& k : t.keypoints) {
      payload.F32(k.pt.x);
      payload.F32(k.pt.y);
      payload.F32(k.size);
      payload.F32(k.angle);
      payload.F32(k.response);
      payload.I32(k.octave);
    }
    payload.Plane(t.descriptors);
    payload.U32(uint32_t(t.trackPoints.size()));
    for (const TrackPoint& p : t.trackPoints) {
      CV_Assert(p.templ.type() == CV_8U && p.templ.rows == kTemplateSize && p.templ.cols == kTemplateSize);
      payload.F32(p.position.x);
      payload.F32(p.position.y);
      payload.Plane(p.templ);
    }
  }
  std::vector<uint8_t>& body = payload.Out();
  Writer out;
  // Written raw, since Str would put a length in front.
  out.Bytes(reinterpret_cast<const uint8_t*>(kMagic), 4);
  out.U32(kFeatureFileVersion);
  out.U32(kFeatureTypeOrb);
  out.U32(kDescriptorBytes);
  out.U32(uint32_t(body.size()));
  out.U32(Crc32(body));
  out.Bytes(body.data(), body.size());
  // Out returns a reference to a member, so without the move the whole buffer would be copied.
  return std::move(out.Out());
}

FeatureFile DecodeFeatureFile(std::span<const uint8_t> bytes) {
  if (bytes.size() < 4 || std::memcmp(bytes.data(), kMagic, 4) != 0)
    throw TrackerError("not a feature file (no QDAT magic)");
  if (bytes.size() < 8) throw TrackerError("the file ends inside its header");
  uint32_t version = ReadU32(bytes.data() + 4);
  // Tested before the full header is required, so a file of another version gets the advice to
  // rebuild whatever the rest of its header looks like.
  if (version != kFeatureFileVersion)
    throw TrackerError("version " + std::to_string(version) + " of the feature file; this player reads version " +
                       std::to_string(kFeatureFileVersion) + " (rebuild it with quandelle dataset build)");
  if (bytes.size() < kHeaderBytes) throw TrackerError("the file ends inside its header");
  uint32_t type = ReadU32(bytes.data() + 8), descriptorBytes = ReadU32(bytes.data() + 12);
  if (type != kFeatureTypeOrb || descriptorBytes != uint32_t(kDescriptorBytes))
    throw TrackerError("feature type " + std::to_string(type) + " with " + std::to_string(descriptorBytes) +
                       "-byte descriptors; this player reads type " + std::to_string(kFeatureTypeOrb) + " with " +
                       std::to_string(kDescriptorBytes));
  uint32_t length = ReadU32(bytes.data() + 16), crc = ReadU32(bytes.data() + 20);
  std::span<const uint8_t> payload = bytes.subspan(kHeaderBytes);
  // Must match exactly: both a cut file and one with extra bytes at the end are refused.
  if (payload.size() != length)
    throw TrackerError("the header announces " + std::to_string(length) + " bytes of data, the file holds " +
                       std::to_string(payload.size()));
  // Comes before any parsing, so accidental damage is reported as such and not as some odd field
  // value.
  if (Crc32(payload) != crc) throw TrackerError("checksum mismatch: the file is damaged");

  Reader in(payload);
  FeatureFile file;
  uint32_t count = in.U32("the target count");
  if (count == 0 || count > kMaxTargets) throw TrackerError("the file lists " + std::to_string(count) + " targets");
  file.targets.resize(count);
  for (TargetFeatures& t : file.targets) DecodeTarget(in, t);
  // The length matched the header, so leftovers here mean that the counts inside the payload do
  // not account for all of it.
  if (in.Left() != 0) throw TrackerError(std::to_string(in.Left()) + " bytes follow the last target");
  return file;
}

void WriteFeatureFile(const std::string& path, const FeatureFile& file) {
  // Encoding comes first, so a failure there leaves the disk untouched.
  std::vector<uint8_t> bytes = EncodeFeatureFile(file);
  // Lies in the same directory as the target, which keeps the rename within one file system.
  const std::string temporary = path + ".part";
  {
    // The enclosing block closes the stream before the file is renamed.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw TrackerError("cannot write " + temporary + ": " + std::strerror(errno));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    // Pushes out buffered data so that a full disk, for example, shows in the stream state tested
    // next.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      throw TrackerError("cannot write " + temporary + ": " + std::strerror(errno));
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw TrackerError("cannot replace " + path + ": " + ec.message());
  }
}

FeatureFile ReadFeatureFile(const std::string& path) {
  std::error_code ec;
  // Directories and paths that cannot be queried end here too, as the error code overload returns
  // false for them.
  if (!std::filesystem::is_regular_file(path, ec)) throw TrackerError(path + ": no such file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TrackerError(path + ": " + std::strerror(errno));
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw TrackerError(path + ": read error");
  try {
    return DecodeFeatureFile(bytes);
  } catch (const TrackerError& e) {
    throw TrackerError(path + ": " + e.what());
  }
}

void CheckAgreement(const FeatureFile& file, const std::vector<TargetDefinition>& list) {
  // Points into `file`, and shrinks as targets are matched.
  std::map<std::string, const TargetFeatures*> features;
  for (const TargetFeatures& t : file.targets)
    if (!features.emplace(t.name, &t).second) throw TrackerError("the .dat file lists \"" + t.name + "\" twice");
  // The tolerance is relative, one part in ten thousand: 0.2 and 0.20001 agree, 0.2 and 0.2001 do
  // not.
  auto near = [](float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(std::fabs(a), std::fabs(b)); };
  for (const TargetDefinition& d : list) {
    auto it = features.find(d.name);
    if (it == features.end()) throw TrackerError("target \"" + d.name + "\" of the .xml file is not in the .dat file");
    const TargetFeatures& t = *it->second;
    if (!near(t.width, d.width) || !near(t.height, d.height)) {
      std::ostringstream s;
      s << "target \"" << d.name << "\" is " << d.width << " x " << d.height << " m in the .xml file but " << t.width
        << " x " << t.height << " m in the .dat file";
      throw TrackerError(s.str());
    }
    // What remains after the loop is known to the .dat file alone. A name that `list` holds twice
    // fails its second lookup.
    features.erase(it);
  }
  if (!features.empty())
    throw TrackerError("target \"" + features.begin()->first + "\" of the .dat file is not in the .xml file");
}

std::string FeatureFilePath(const std::string& xmlPath) {
  std::filesystem::path p(xmlPath);
  // Only the last extension is replaced: "a.b.xml" gives "a.b.dat", and a path without one gets
  // ".dat" appended.
  return p.replace_extension(".dat").string();
}

}  // namespace quandelle::vision
