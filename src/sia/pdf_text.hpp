// Text of a PDF extracted by a short-lived helper process (skarvel-pdftext) under memory
// and CPU limits, so that a malformed or hostile document can never take the program down.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace skarvel::sia {

struct PdfTextLimits {
  /// Address space of the helper (RLIMIT_AS).
  std::uint64_t memory_bytes = 1536ull * 1024 * 1024;
  /// Processor time of the helper (RLIMIT_CPU); it is killed beyond.
  unsigned cpu_seconds = 60;
  /// Wall time before the helper is killed.
  std::chrono::milliseconds wall{120'000};
  /// Cap on the text answered.
  std::size_t max_text_bytes = 64u * 1024 * 1024;
};

/// The text, or a French message ("Lecture du PDF impossible ...").
struct PdfText {
  bool ok = false;
  std::string text;
};

/// Exit status of the helper when the extractor refused the document (its message on stdout).
inline constexpr int kPdfTextRefused = 3;

/// The helper beside the running executable, else in ../libexec/skarvel/; the first name when
/// neither exists.
[[nodiscard]] std::string default_pdf_text_helper();

/// Runs `helper` with the document on its input and waits for it (blocking: call it on the
/// blocking pool). A helper that crashes, is killed by a limit or answers nonsense gives
/// "Lecture du PDF impossible (format non pris en charge)."; a refusal of the extractor
/// gives "Lecture du PDF impossible : <its text>". Throws std::runtime_error when the helper
/// cannot be started.
[[nodiscard]] PdfText extract_pdf_text(std::string_view pdf, const std::string& helper, const PdfTextLimits& limits);

}  // namespace skarvel::sia
