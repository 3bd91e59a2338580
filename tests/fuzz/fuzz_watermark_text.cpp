// The watermark text file of a reading (in `_index`), and the App ID taken from its texts.
#include "FuzzSupport.h"
#include "analysis/vision/WatermarkAppIDOrganizer.h"

QList<QByteArray> fuzz::seeds() {
  // The second picture and the second seed cover an empty text list and an empty result list.
  return {QByteArray(R"({"results":[{"fileName":"IMG_0001.JPG","recognizedTexts":["ID: AbcUser01","@studio"]},)"
                     R"({"fileName":"IMG_0002.JPG","recognizedTexts":[]}],"generatedAt":"2026-12-01T10:00:00Z"})"),
          QByteArray(R"({"results":[]})")};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::setUpOnce();
  // The loader takes a path, not bytes, so each input goes through a temporary file.
  const QString path = fuzz::writeTemp(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)), "json");
  if (const auto results = WatermarkAppIDOrganizer::loadTextResults(path)) {
    for (const auto& [name, texts] : *results) {
      if (const auto id = WatermarkAppIDOrganizer::extractAppID(texts)) {
        // A slash in the ID would split the folder name into two levels. Texts without an ID give
        // no value and pass.
        fuzz::check(!id->isEmpty() && !id->contains(QLatin1Char('/')) && !id->contains(QLatin1Char(' ')),
                    "an App ID that cannot be a folder name part");
      }
    }
  }
  return 0;
}
