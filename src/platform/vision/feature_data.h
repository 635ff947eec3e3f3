// The reference features of a data set: what the feature tracker knows of
// each page, and the NAME.dat file that holds them beside NAME.xml.
//
// NAME.dat, little-endian throughout:
//   header (24 bytes)
//     "QDAT"                  magic
//     u32 version             kFeatureFileVersion
//     u32 feature type        kFeatureTypeOrb: 256-bit binary descriptors
//     u32 descriptor bytes    32
//     u32 payload bytes       everything after the header
//     u32 CRC-32 of the payload
//   payload
//     u32 target count
//     per target
//       str name              u32 length + UTF-8 bytes
//       f32 width, height     printed size in metres (as NAME.xml)
//       u32 picture w, h      pixels of the picture the set was built from
//       f32 score             how well the page can be tracked, 0 to 100
//       u32 reference w, h    the size of reference space, in pixels
//       u32 reduced w, h      the reduced grey picture, then w * h bytes
//       u32 feature count     then per feature: f32 x, y (reference
//                             pixels), f32 size, f32 angle, f32 response,
//                             i32 octave; then count * 32 descriptor bytes
//       u32 point count       tracking points: f32 x, y, then a
//                             kTemplateSize x kTemplateSize grey template
//                             centred on the point
// Coordinates are reference pixels: the page picture scaled to
// kReferenceWidth pixels across, origin at its top-left corner. The reduced
// picture is that picture at a quarter of its size.
#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <span>
#include <string>
#include <vector>

#include "platform/track/tracker.h"

namespace quandelle::vision {

constexpr uint32_t kFeatureFileVersion = 2;
constexpr uint32_t kFeatureTypeOrb = 1;
constexpr int kDescriptorBytes = 32;
constexpr int kTemplateSize = 15;
constexpr int kReferenceWidth = 480;
constexpr int kReduction = 4;

struct TrackPoint {
  cv::Point2f position;  // reference pixels
  cv::Mat templ;         // kTemplateSize x kTemplateSize, CV_8U
};

// One page.
struct TargetFeatures {
  std::string name;
  float width = 0, height = 0;  // printed, metres
  int pictureWidth = 0, pictureHeight = 0;
  float score = 0;
  cv::Size referenceSize;  // reference space
  cv::Mat reduced;         // CV_8U grey, the page at a quarter of reference size
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // CV_8U, one row of kDescriptorBytes per keypoint
  std::vector<TrackPoint> trackPoints;

};

struct FeatureFile {
  std::vector<TargetFeatures> targets;
};

// The bytes of a .dat file.
std::vector<uint8_t> EncodeFeatureFile(const FeatureFile& file);
// Throws TrackerError with the cause (bad magic, version, feature type,
// length, checksum or contents).
FeatureFile DecodeFeatureFile(std::span<const uint8_t> bytes);

// Writes `path` whole or not at all (a temporary file renamed over it).
// Throws TrackerError naming the path and the cause.
void WriteFeatureFile(const std::string& path, const FeatureFile& file);
// Throws TrackerError naming the path and the cause.
FeatureFile ReadFeatureFile(const std::string& path);

// Throws TrackerError unless `file` holds exactly the targets of `list` (in
// any order), each with the same printed size.
void CheckAgreement(const FeatureFile& file, const std::vector<TargetDefinition>& list);

// NAME.dat beside NAME.xml.
std::string FeatureFilePath(const std::string& xmlPath);

}  // namespace quandelle::vision
