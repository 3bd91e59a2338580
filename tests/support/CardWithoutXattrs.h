#pragma once
#include <cerrno>

#include "platform/FileTags.h"

namespace TestSupport {

// While it lives, the file system refuses user attributes the way a FAT or
// exFAT card does, so labels go to the folder's `.qel-tags.json`.
class CardWithoutXattrs : public FileTags::XattrBackend {
 public:
  CardWithoutXattrs() { FileTags::setBackend(this); }
  ~CardWithoutXattrs() override { FileTags::setBackend(nullptr); }
  CardWithoutXattrs(const CardWithoutXattrs&) = delete;
  CardWithoutXattrs& operator=(const CardWithoutXattrs&) = delete;
  int get(const QByteArray&, const char*, QByteArray&) override { return ENOTSUP; }
  int set(const QByteArray&, const char*, const QByteArray&) override { return ENOTSUP; }
  int remove(const QByteArray&, const char*) override { return ENOTSUP; }
};

}  // namespace TestSupport
