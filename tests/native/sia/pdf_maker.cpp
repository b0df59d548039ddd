/*
 * Builds small PDF files in memory, byte by byte, for tests that need real documents. Both public
 * makers prepare one content stream per page, with optional extra dictionary entries, and hand
 * them to a common assembler. The assembler numbers the objects, records where each one starts and
 * writes the cross-reference table from those offsets, so the table has to come after the objects.
 * Nothing may alter the text once an offset is recorded.
 */
#include "pdf_maker.hpp"

#include <zlib.h>

#include <cstdio>
#include <stdexcept>

namespace skarvel::sia::testing {
namespace {

// Parentheses delimit a PDF string and the backslash escapes, so "a(b" is written as "a\(b".
std::string escape_pdf_string(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Objects 1 (catalog), 2 (pages), 3 (font), then a page and its content per page; the body
// of each object as given, the cross-reference table computed.
std::string assemble(const std::vector<std::string>& contents, const std::vector<std::string>& stream_dicts) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // Pages take the even numbers from 4 and their contents the odd ones from 5: the second page is
  // object 6 with content 7.
  for (std::size_t i = 0; i < contents.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(contents[i].size()) + stream_dicts[i] + " >>\nstream\n" +
                      contents[i] + "\nendstream");
  }
  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Recorded before the object is appended, so it points at the object's number.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto off : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes, hence the padding and the blank before the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

std::string make_text_pdf(const std::vector<std::vector<std::string>>& pages) {
  std::vector<std::string> contents, dicts;
  for (const auto& lines : pages) {
    std::string c;
    int y = 100;
    for (const auto& line : lines) {
      c += "BT /F1 12 Tf 72 " + std::to_string(y) + " Td (" + escape_pdf_string(line) + ") Tj ET\n";
      // PDF heights grow upwards. On a page 842 high, 19 lines fit, the last at 820.
      y += 40;
    }
    contents.push_back(c);
    dicts.emplace_back();
  }
  return assemble(contents, dicts);
}

std::string make_text_bomb_pdf(std::size_t expanded_bytes) {
  const std::string show = "BT /F1 1 Tf 10 10 Td (" + std::string(4000, 'W') + ") Tj ET\n";
  std::string content;
  content.reserve(expanded_bytes + show.size());
  while (content.size() < expanded_bytes) content += show;
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
                static_cast<uLong>(content.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  // compress2 stores the real size in `size`; without the cut, /Length would include the zero
  // padding.
  packed.resize(size);
  return assemble({packed}, {" /Filter /FlateDecode"});
}

}  // namespace skarvel::sia::testing
