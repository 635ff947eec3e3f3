/*
 * Serves loads from one process-wide cache of decoded packages and hands each caller a share of
 * the entry, or decodes for that caller alone when the file has no identity.
 */
#include "platform/media/model_cache.h"

#include <optional>

#include "platform/core/decode_cache.h"
#include "platform/core/file_identity.h"
#include "platform/media/model_package.h"

namespace quandelle {
namespace {

DecodeCache<ModelPackage>& TheCache() {
  static DecodeCache<ModelPackage> cache;
  return cache;
}

}  // namespace

std::shared_ptr<ModelPackage> ModelCache::Load(const std::string& url, const std::string& file, const Reader& read) {
  const std::optional<FileIdentity> identity = FileIdentity::Of(file);
  if (!identity) return ModelPackage::FromBytes(read(), url);
  auto decoded = TheCache().Load(url, file, *identity, [&] {
    return DecodeCache<ModelPackage>::Decoded{ModelPackage::FromBytes(read(), url)};
  });
  return ModelPackage::ShareOf(decoded.value);
}

// The entry is found by source_, which is the URL because Load passed it to FromBytes as the name.
void ModelCache::Forget(const ModelPackage& decoded) { TheCache().Forget(decoded.source_, decoded); }

}  // namespace quandelle
