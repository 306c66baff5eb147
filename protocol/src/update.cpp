#include "protocol/update.h"

#include "base/gbk.h"

namespace kiv::update {

namespace {

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

Bytes BuildRequest(std::string_view version) {
  RecordWriter w(kRequestSize);
  w.u32(0, kCodeUpdate).text(request::kVersion, kVersionBytes, version).u8(request::kStatus, 0);
  return w.take();
}

std::optional<std::string> ParseRequest(std::span<const std::uint8_t> message) {
  RecordReader r(message);
  if (!r.has(0, 26) || r.u32(0) != kCodeUpdate) return std::nullopt;
  return r.text(request::kVersion, kVersionBytes);
}

Bytes BuildAnnouncement(const TAnnouncement& a) {
  const std::string description = Utf8ToGbk(a.description);
  RecordWriter w(kAnnouncementHeadSize + description.size());
  w.u32(0, kCodeUpdate)
      .u8(announcement::kStatus, a.status)
      .u32(announcement::kFileCount, a.file_count)
      .u32(announcement::kDescriptionSize, static_cast<std::uint32_t>(description.size()));
  w.bytes(kAnnouncementHeadSize,
          std::span(reinterpret_cast<const std::uint8_t*>(description.data()), description.size()));
  return w.take();
}

std::optional<TAnnouncement> ParseAnnouncement(std::span<const std::uint8_t> message, std::string* error) {
  RecordReader r(message);
  if (!r.has(0, kAnnouncementHeadSize) || r.u32(0) != kCodeUpdate) {
    SetError(error, "announcement shorter than its head");
    return std::nullopt;
  }
  TAnnouncement a;
  a.status = r.u8(announcement::kStatus);
  if (a.status == kStatusNothing) return a;  // the rest is not read
  a.file_count = r.u32(announcement::kFileCount);
  const std::uint32_t n = r.u32(announcement::kDescriptionSize);
  if (!r.has(kAnnouncementHeadSize, n)) {
    SetError(error, "description length " + std::to_string(n) + " beyond the message");
    return std::nullopt;
  }
  std::span<const std::uint8_t> text = r.bytes(kAnnouncementHeadSize, n);
  a.description = GbkToUtf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  return a;
}

bool BuildPiece(const TPiece& piece, Bytes& out) {
  const std::string name = Utf8ToGbk(piece.name);
  if (name.empty() || name.size() > kNameBytes) return false;
  out.assign(kPieceHeadSize + piece.bytes.size(), 0);
  RecordWriter w(out.data(), out.size());
  w.u32(0, kCodePiece).u8(piece::kLast, piece.last ? 1 : 0).gbk(piece::kName, kNameBytes, name);
  w.u32(piece::kWholeSize, piece.whole_size);
  w.u32(piece::kSize, static_cast<std::uint32_t>(piece.bytes.size())).bytes(kPieceHeadSize, piece.bytes);
  return w.ok();
}

std::optional<TPiece> ParsePiece(std::span<const std::uint8_t> message, std::string* error) {
  RecordReader r(message);
  if (!r.has(0, kPieceHeadSize) || r.u32(0) != kCodePiece) {
    SetError(error, "file piece shorter than its head");
    return std::nullopt;
  }
  if (r.u8(piece::kName) > kNameBytes) {
    SetError(error, "file name length " + std::to_string(r.u8(piece::kName)) + " beyond its field");
    return std::nullopt;
  }
  TPiece piece;
  piece.last = r.u8(piece::kLast) == 1;
  piece.name = r.text(piece::kName, kNameBytes);
  piece.whole_size = r.u32(piece::kWholeSize);
  const std::uint32_t m = r.u32(piece::kSize);
  if (!r.has(kPieceHeadSize, m)) {
    SetError(error, "piece length " + std::to_string(m) + " beyond the message");
    return std::nullopt;
  }
  piece.bytes = r.bytes(kPieceHeadSize, m);
  return piece;
}

}  // namespace kiv::update
