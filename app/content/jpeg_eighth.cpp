#include "app/content/jpeg_eighth.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>

namespace vtrv::content::jpeg_eighth {
namespace {

// Bits looked at at once to decode a Huffman code; longer codes (rare in real
// files) take the canonical slow path.
constexpr int LOOKAHEAD = 10;
// Bits looked at at once to read past several detail codes in one step.
constexpr int MULTI_BITS = 12;

// The longest side libjpeg reads.
constexpr int MAX_SIDE = 65500;

// Marker codes.
constexpr std::uint8_t SOF0 = 0xC0;  // baseline
constexpr std::uint8_t SOF1 = 0xC1;  // extended sequential, Huffman
constexpr std::uint8_t DHT = 0xC4;
constexpr std::uint8_t RST0 = 0xD0;
constexpr std::uint8_t SOI = 0xD8;
constexpr std::uint8_t EOI = 0xD9;
constexpr std::uint8_t SOS = 0xDA;
constexpr std::uint8_t DQT = 0xDB;
constexpr std::uint8_t DRI = 0xDD;
constexpr std::uint8_t APP0 = 0xE0;
constexpr std::uint8_t APP14 = 0xEE;
constexpr std::uint8_t COM = 0xFE;

// A Huffman table as the file gives it. The decoding tables are built only
// for the tables a scan uses, when it starts: a file may redefine tables any
// number of times.
struct HuffmanDefinition {
  bool defined = false;
  std::array<std::uint8_t, 16> counts{};  // codes of each length, 1 to 16
  std::array<std::uint8_t, 256> symbols{};
  int symbol_count = 0;
};

struct Huffman {
  bool defined = false;
  // Indexed by the next LOOKAHEAD bits; 0 when the code is longer. DC tables:
  // code length | value size << 8. AC tables: bits to drop (code and value
  // bits together, since the value itself is not needed) | positions the
  // block advances << 8 (64 for the end of the block).
  std::array<std::uint16_t, 1 << LOOKAHEAD> fast{};
  std::array<std::uint8_t, 1 << LOOKAHEAD> code_length{};
  // AC tables only, indexed by the next MULTI_BITS bits: the detail codes
  // that start and end inside them (up to four, up to an end of block) read
  // past at once: bits to drop | positions advanced << 8 | positions
  // advanced before the last of them << 16. 0: read one code at a time.
  std::array<std::uint32_t, 1 << MULTI_BITS> multi{};
  // Canonical decoding (the JPEG standard's annex F): the largest code of
  // each length (-1 for none) and the offset from a code to its symbol.
  std::array<std::int32_t, 18> maxcode{};
  std::array<std::int32_t, 17> valoffset{};
  std::array<std::uint8_t, 256> symbols{};
  int symbol_count = 0;
};

struct Component {
  int id = 0;
  int h = 1;
  int v = 1;
  int quant = 0;
};

struct Frame {
  int width = 0;
  int height = 0;
  int count = 0;
  std::array<Component, 3> components{};
  int hmax = 1;
  int vmax = 1;
};

// One block of an MCU in scan order: its component (frame index), tables,
// and place inside the MCU in blocks.
struct Slot {
  int component = 0;
  int dx = 0;
  int dy = 0;
  const Huffman* dc = nullptr;
  const Huffman* ac = nullptr;
};

struct Scan {
  const std::uint8_t* data = nullptr;  // first byte of entropy-coded data
  const std::uint8_t* end = nullptr;   // end of the file
  std::vector<Slot> slots;             // blocks of one MCU
  int mcus_x = 0;
  int mcus_y = 0;
  int restart_interval = 0;  // MCUs, 0: none
};

// Reads the entropy-coded data as a bit stream: stuffed 0xFF 0x00 pairs are
// one 0xFF byte; at a marker (or the end of the file) it feeds zero bits and
// counts them, so running past the data is seen afterwards, not by a check on
// every read.
class BitReader {
public:
  BitReader(const std::uint8_t* begin, const std::uint8_t* end) : pos_(begin), end_(end) {}

  // At least 32 bits in the buffer: room for the longest code and value.
  void ensure() {
    if (count_ < 32) {
      fill();
    }
  }
  std::uint32_t peek(int bits) const { return static_cast<std::uint32_t>(buffer_ >> (64 - bits)); }
  void drop(int bits) {
    buffer_ <<= bits;
    count_ -= bits;
  }
  // Bits read so far, padding included.
  std::uint64_t position() const { return loaded_ - static_cast<std::uint64_t>(count_); }
  // Bits of real data loaded so far; all of them once at_marker().
  std::uint64_t real_bits() const { return loaded_ - padding_; }
  bool overran() const { return position() > real_bits(); }
  bool at_marker() const { return at_marker_; }
  // The marker code the data stopped at, or -1 at the end of the file.
  int marker() const {
    const std::uint8_t* p = pos_;
    while (end_ - p >= 2 && p[1] == 0xFF) {
      ++p;  // fill bytes
    }
    return end_ - p >= 2 ? p[1] : -1;
  }
  // Where the data goes on after the marker it stopped at.
  const std::uint8_t* after_marker() const {
    const std::uint8_t* p = pos_;
    while (end_ - p >= 2 && p[1] == 0xFF) {
      ++p;
    }
    return std::min(p + 2, end_);
  }
  const std::uint8_t* end() const { return end_; }

  void fill() {
    while (count_ <= 56) {
      if (at_marker_) {
        // Zeros, already there below the valid bits.
        count_ += 8;
        loaded_ += 8;
        padding_ += 8;
        continue;
      }
      if (end_ - pos_ >= 8) {
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
          word = word << 8 | pos_[i];
        }
        // No 0xFF among the eight bytes: take whole bytes at once. The bits
        // of a part-taken byte land where that byte goes next time anyway.
        const std::uint64_t inverted = ~word;
        if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
          const int take = (64 - count_) >> 3;
          buffer_ |= word >> count_;
          pos_ += take;
          count_ += take * 8;
          loaded_ += static_cast<std::uint64_t>(take) * 8;
          continue;
        }
      }
      if (pos_ >= end_) {
        at_marker_ = true;
        continue;
      }
      std::uint8_t byte = *pos_;
      if (byte == 0xFF) {
        if (end_ - pos_ >= 2 && pos_[1] == 0x00) {
          pos_ += 2;
        } else {
          at_marker_ = true;
          continue;
        }
      } else {
        ++pos_;
      }
      buffer_ |= static_cast<std::uint64_t>(byte) << (56 - count_);
      count_ += 8;
      loaded_ += 8;
    }
  }

private:
  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;  // next bit in the highest place
  int count_ = 0;
  std::uint64_t loaded_ = 0;
  std::uint64_t padding_ = 0;
  bool at_marker_ = false;
};

int extend(std::uint32_t value, int size) {
  return value < (1U << (size - 1)) ? static_cast<int>(value) - static_cast<int>((1U << size) - 1)
                                    : static_cast<int>(value);
}

// A code longer than LOOKAHEAD bits; false when the bits are no code.
bool slow_symbol(BitReader& reader, const Huffman& table, int& symbol) {
  for (int length = LOOKAHEAD + 1; length <= 16; ++length) {
    const auto code = static_cast<std::int32_t>(reader.peek(length));
    if (code <= table.maxcode[length]) {
      const std::int32_t index = table.valoffset[length] + code;
      if (index < 0 || index >= table.symbol_count) {
        return false;
      }
      reader.drop(length);
      symbol = table.symbols[index];
      return true;
    }
  }
  return false;
}

// Reads one block: returns its DC difference through `diff`; the detail
// coefficients are read past. False on bits that are no code.
inline bool walk_block(BitReader& reader, const Huffman& dc, const Huffman& ac, int& diff) {
  reader.ensure();
  int size = 0;
  if (const unsigned entry = dc.fast[reader.peek(LOOKAHEAD)]; entry != 0) {
    reader.drop(static_cast<int>(entry & 0xFF));
    size = static_cast<int>(entry >> 8);
  } else if (!slow_symbol(reader, dc, size)) {
    return false;
  }
  diff = 0;
  if (size != 0) {
    diff = extend(reader.peek(size), size);
    reader.drop(size);
  }
  int k = 1;
  while (k < 64) {
    reader.ensure();
    // Several codes at once, as long as all but the last stay inside the
    // block (the last may end it).
    if (const std::uint32_t entry = ac.multi[reader.peek(MULTI_BITS)];
        entry != 0 && k + static_cast<int>(entry >> 16) < 64) {
      reader.drop(static_cast<int>(entry & 0xFF));
      k += static_cast<int>((entry >> 8) & 0xFF);
      continue;
    }
    if (const unsigned entry = ac.fast[reader.peek(LOOKAHEAD)]; entry != 0) {
      reader.drop(static_cast<int>(entry & 0xFF));
      k += static_cast<int>(entry >> 8);
      continue;
    }
    int symbol = 0;
    if (!slow_symbol(reader, ac, symbol)) {
      return false;
    }
    const int value_size = symbol & 15;
    const int run = symbol >> 4;
    reader.drop(value_size);
    // Like libjpeg: a size of 0 is the end of the block unless the run is
    // 15 (sixteen zeros).
    k += value_size != 0 ? run + 1 : (run == 15 ? 16 : 64);
  }
  return true;
}

// --- Headers -----------------------------------------------------------------

struct Cursor {
  const std::uint8_t* pos;
  const std::uint8_t* end;
  std::size_t left() const { return static_cast<std::size_t>(end - pos); }
};

int read16(const std::uint8_t* p) { return p[0] << 8 | p[1]; }

// Several detail codes read past at once (see Huffman::multi).
void build_multi(Huffman& table) {
  for (int i = 0; i < (1 << MULTI_BITS); ++i) {
    int used = 0;
    int advance = 0;
    int before = 0;
    for (int n = 0; n < 4 && used < MULTI_BITS; ++n) {
      const unsigned window = (static_cast<unsigned>(i) << used) & ((1U << MULTI_BITS) - 1);
      const unsigned index = window >> (MULTI_BITS - LOOKAHEAD);
      const std::uint16_t entry = table.fast[index];
      // The code itself must lie inside the bits looked at; its value bits
      // may run past them (they are only dropped).
      if (entry == 0 || table.code_length[index] > MULTI_BITS - used) {
        break;
      }
      before = advance;
      advance += entry >> 8;
      used += entry & 0xFF;
      if ((entry >> 8) == 64) {
        break;  // end of block
      }
    }
    if (advance > 0) {
      table.multi[i] = static_cast<std::uint32_t>(used | advance << 8 | before << 16);
    }
  }
}

bool build_huffman(Huffman& table, bool is_dc, const HuffmanDefinition& definition) {
  table = Huffman{};
  table.symbol_count = definition.symbol_count;
  table.symbols = definition.symbols;
  const std::uint8_t* symbols = definition.symbols.data();
  if (is_dc && std::any_of(symbols, symbols + definition.symbol_count, [](std::uint8_t s) { return s > 15; })) {
    return false;
  }
  const std::uint8_t* counts = definition.counts.data();
  std::int32_t code = 0;
  int index = 0;
  table.maxcode.fill(-1);
  for (int length = 1; length <= 16; ++length) {
    const int n = counts[length - 1];
    table.valoffset[length] = index - code;
    for (int i = 0; i < n; ++i, ++index, ++code) {
      // No code may be all ones, and every code must fit in its length:
      // checked before the code is used as a table index.
      if (code + 1 >= (1 << length)) {
        return false;
      }
      if (length <= LOOKAHEAD) {
        const int symbol = table.symbols[index];
        std::uint16_t entry = 0;
        if (is_dc) {
          entry = static_cast<std::uint16_t>(length | symbol << 8);
        } else {
          const int value_size = symbol & 15;
          const int run = symbol >> 4;
          const int advance = value_size != 0 ? run + 1 : (run == 15 ? 16 : 64);
          entry = static_cast<std::uint16_t>((length + value_size) | advance << 8);
        }
        const int shift = LOOKAHEAD - length;
        const int first = code << shift;
        std::fill_n(table.fast.begin() + first, 1 << shift, entry);
        std::fill_n(table.code_length.begin() + first, 1 << shift, static_cast<std::uint8_t>(length));
      }
    }
    if (n > 0) {
      table.maxcode[length] = code - 1;
    }
    code <<= 1;
  }
  table.maxcode[17] = 0x7FFFFFFF;
  if (!is_dc) {
    build_multi(table);
  }
  table.defined = true;
  return true;
}

bool read_dht(Cursor segment, std::array<HuffmanDefinition, 4>& dc, std::array<HuffmanDefinition, 4>& ac) {
  while (segment.left() > 0) {
    if (segment.left() < 17) {
      return false;
    }
    const int klass = segment.pos[0] >> 4;
    const int id = segment.pos[0] & 15;
    if (klass > 1 || id > 3) {
      return false;
    }
    const std::uint8_t* counts = segment.pos + 1;
    int total = 0;
    for (int i = 0; i < 16; ++i) {
      total += counts[i];
    }
    if (total > 256 || segment.left() < 17 + static_cast<std::size_t>(total)) {
      return false;
    }
    HuffmanDefinition& definition = klass == 0 ? dc[id] : ac[id];
    definition.defined = true;
    std::copy(counts, counts + 16, definition.counts.begin());
    std::copy(segment.pos + 17, segment.pos + 17 + total, definition.symbols.begin());
    definition.symbol_count = total;
    segment.pos += 17 + total;
  }
  return true;
}

bool read_dqt(Cursor segment, std::array<int, 4>& dc_quant) {
  while (segment.left() > 0) {
    const int precision = segment.pos[0] >> 4;
    const int id = segment.pos[0] & 15;
    const std::size_t size = precision == 0 ? 65 : 129;
    if (precision > 1 || id > 3 || segment.left() < size) {
      return false;
    }
    // The first entry (zig-zag order) is the DC step, the only one needed.
    dc_quant[id] = precision == 0 ? segment.pos[1] : read16(segment.pos + 1);
    segment.pos += size;
  }
  return true;
}

bool read_sof(Cursor segment, Frame& frame, long long max_pixels) {
  if (segment.left() < 6) {
    return false;
  }
  const int precision = segment.pos[0];
  frame.height = read16(segment.pos + 1);
  frame.width = read16(segment.pos + 3);
  frame.count = segment.pos[5];
  // A height of 0 (given later in a DNL marker) is left to libvips; a side
  // over 65500 pixels is one libjpeg refuses.
  if (precision != 8 || frame.width == 0 || frame.height == 0 || frame.width > MAX_SIDE || frame.height > MAX_SIDE ||
      (frame.count != 1 && frame.count != 3) ||
      segment.left() != 6 + 3 * static_cast<std::size_t>(frame.count) ||
      static_cast<long long>(frame.width) * frame.height > max_pixels) {
    return false;
  }
  for (int i = 0; i < frame.count; ++i) {
    const std::uint8_t* c = segment.pos + 6 + 3 * i;
    Component& component = frame.components[i];
    component = {c[0], c[1] >> 4, c[1] & 15, c[2]};
    if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || component.quant > 3) {
      return false;
    }
    for (int j = 0; j < i; ++j) {
      if (frame.components[j].id == component.id) {
        return false;
      }
    }
    frame.hmax = std::max(frame.hmax, component.h);
    frame.vmax = std::max(frame.vmax, component.v);
  }
  for (int i = 0; i < frame.count; ++i) {
    // Upsampling by a fraction is left to libvips (libjpeg refuses it too).
    if (frame.hmax % frame.components[i].h != 0 || frame.vmax % frame.components[i].v != 0) {
      return false;
    }
  }
  return true;
}

// A decoding table of the scan, built from the file's definition the first
// time the scan names it.
bool scan_table(const std::array<HuffmanDefinition, 4>& definitions, int id, bool is_dc,
                std::array<Huffman, 4>& tables) {
  if (id > 3 || !definitions[id].defined) {
    return false;
  }
  return tables[id].defined || build_huffman(tables[id], is_dc, definitions[id]);
}

bool read_sos(Cursor segment, const Frame& frame, const std::array<HuffmanDefinition, 4>& dc_definitions,
              const std::array<HuffmanDefinition, 4>& ac_definitions, const std::array<int, 4>& dc_quant, Scan& scan,
              std::array<int, 3>& quant, std::array<Huffman, 4>& dc, std::array<Huffman, 4>& ac) {
  if (segment.left() < 1) {
    return false;
  }
  const int count = segment.pos[0];
  if (count != frame.count || segment.left() != 1 + 2 * static_cast<std::size_t>(count) + 3) {
    return false;
  }
  const std::uint8_t* tail = segment.pos + 1 + 2 * count;
  // Baseline: the whole spectrum, no successive approximation.
  if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0) {
    return false;
  }
  std::array<bool, 3> seen{};
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* c = segment.pos + 1 + 2 * i;
    int index = -1;
    for (int j = 0; j < frame.count; ++j) {
      if (frame.components[j].id == c[0]) {
        index = j;
      }
    }
    const int dc_id = c[1] >> 4;
    const int ac_id = c[1] & 15;
    if (index < 0 || seen[index] || !scan_table(dc_definitions, dc_id, true, dc) ||
        !scan_table(ac_definitions, ac_id, false, ac)) {
      return false;
    }
    seen[index] = true;
    const Component& component = frame.components[index];
    if (dc_quant[component.quant] < 0) {
      return false;
    }
    quant[index] = dc_quant[component.quant];
    // One component alone is not interleaved: its MCU is one block.
    const int h = count == 1 ? 1 : component.h;
    const int v = count == 1 ? 1 : component.v;
    for (int dy = 0; dy < v; ++dy) {
      for (int dx = 0; dx < h; ++dx) {
        scan.slots.push_back({index, dx, dy, &dc[dc_id], &ac[ac_id]});
      }
    }
  }
  if (scan.slots.size() > 10) {
    return false;
  }
  const int unit_x = count == 1 ? 8 : 8 * frame.hmax;
  const int unit_y = count == 1 ? 8 : 8 * frame.vmax;
  scan.mcus_x = (frame.width + unit_x - 1) / unit_x;
  scan.mcus_y = (frame.height + unit_y - 1) / unit_y;
  return true;
}

struct Parsed {
  Frame frame;
  Scan scan;
  std::array<int, 3> quant{};  // DC step of each frame component
  std::array<Huffman, 4> dc;
  std::array<Huffman, 4> ac;
};

// The headers up to the first scan, or false for a file this reader leaves
// to libvips.
bool parse(std::string_view bytes, long long max_pixels, Parsed& parsed) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
  Cursor cursor{begin, begin + bytes.size()};
  if (cursor.left() < 4 || cursor.pos[0] != 0xFF || cursor.pos[1] != SOI) {
    return false;
  }
  cursor.pos += 2;
  std::array<int, 4> dc_quant{-1, -1, -1, -1};
  std::array<HuffmanDefinition, 4> dc_definitions;
  std::array<HuffmanDefinition, 4> ac_definitions;
  bool have_frame = false;
  bool jfif = false;
  int adobe_transform = -1;
  while (true) {
    if (cursor.left() < 2 || cursor.pos[0] != 0xFF) {
      return false;
    }
    while (cursor.left() > 1 && cursor.pos[1] == 0xFF) {
      ++cursor.pos;  // fill bytes before a marker
    }
    if (cursor.left() < 4) {
      return false;
    }
    const std::uint8_t marker = cursor.pos[1];
    const int length = read16(cursor.pos + 2);
    if (length < 2 || cursor.left() < 2 + static_cast<std::size_t>(length)) {
      return false;
    }
    const Cursor segment{cursor.pos + 4, cursor.pos + 2 + length};
    cursor.pos = segment.end;
    if (marker == SOF0 || marker == SOF1) {
      if (have_frame || !read_sof(segment, parsed.frame, max_pixels)) {
        return false;
      }
      have_frame = true;
    } else if (marker == DHT) {
      if (!read_dht(segment, dc_definitions, ac_definitions)) {
        return false;
      }
    } else if (marker == DQT) {
      if (!read_dqt(segment, dc_quant)) {
        return false;
      }
    } else if (marker == DRI) {
      if (segment.left() != 2) {
        return false;
      }
      parsed.scan.restart_interval = read16(segment.pos);
    } else if (marker == APP0) {
      // libjpeg counts a JFIF marker only with its 14 bytes of header.
      jfif = jfif || (segment.left() >= 14 && std::memcmp(segment.pos, "JFIF\0", 5) == 0);
    } else if (marker == APP14) {
      if (segment.left() >= 12 && std::memcmp(segment.pos, "Adobe", 5) == 0) {
        adobe_transform = segment.pos[11];
      }
    } else if ((marker > APP0 && marker <= 0xEF) || marker == COM) {
      // Other application data and comments: nothing needed here.
    } else if (marker == SOS) {
      if (!have_frame ||
          !read_sos(segment, parsed.frame, dc_definitions, ac_definitions, dc_quant, parsed.scan, parsed.quant,
                    parsed.dc, parsed.ac)) {
        return false;
      }
      break;
    } else {
      // Progressive, lossless, arithmetic coding, DNL, a second SOI...
      return false;
    }
  }
  if (parsed.frame.count == 3) {
    // The colour space as libjpeg guesses it: JFIF means YCbCr, an Adobe
    // marker says, and the component ids "R", "G", "B" mean RGB. Only YCbCr
    // is read here.
    const Frame& frame = parsed.frame;
    const bool rgb_ids =
        frame.components[0].id == 'R' && frame.components[1].id == 'G' && frame.components[2].id == 'B';
    if (!jfif && (adobe_transform >= 0 ? adobe_transform != 1 : rgb_ids)) {
      return false;
    }
  }
  parsed.scan.data = cursor.pos;
  parsed.scan.end = begin + bytes.size();
  return true;
}

// --- The walk ----------------------------------------------------------------

// After the last block of the data or of a restart interval: fewer than 8
// bits of real data left (the padding to a whole byte), then a marker, whose
// code is returned; -1 for anything else.
int marker_after(BitReader& reader) {
  reader.fill();
  if (!reader.at_marker() || reader.overran() || reader.real_bits() - reader.position() >= 8) {
    return -1;
  }
  return reader.marker();
}

// Walks the blocks of the scan in order from a given MCU, writing their DC
// coefficients into the planes.
class Walker {
public:
  Walker(const Parsed& parsed, std::vector<detail::DcPlane>& planes, const std::uint8_t* data, long long first_mcu)
      : scan_(parsed.scan), planes_(planes), reader_(data, parsed.scan.end), mcu_(first_mcu),
        mx_(static_cast<int>(first_mcu % parsed.scan.mcus_x)), my_(static_cast<int>(first_mcu / parsed.scan.mcus_x)),
        restart_left_(parsed.scan.restart_interval),
        restarts_(scan_.restart_interval != 0 ? static_cast<int>(first_mcu / scan_.restart_interval) : 0) {
    const bool single = scan_.slots.size() == 1;
    for (std::size_t i = 0; i < scan_.slots.size(); ++i) {
      const Component& component = parsed.frame.components[scan_.slots[i].component];
      places_[i] = {single ? 1 : component.h, single ? 1 : component.v};
    }
  }

  long long total_mcus() const { return static_cast<long long>(scan_.mcus_x) * scan_.mcus_y; }
  bool finished() const { return mcu_ >= total_mcus(); }
  long long mcu() const { return mcu_; }
  std::size_t slot() const { return slot_; }
  std::uint64_t position() const { return reader_.position(); }
  BitReader& reader() { return reader_; }

  // Reads the next block; false when the data is damaged.
  bool step() {
    // A walker starts at the beginning of an interval (after its restart
    // marker, if any).
    if (slot_ == 0 && scan_.restart_interval != 0 && restart_left_ == 0) {
      if (!restart()) {
        return false;
      }
      restart_left_ = scan_.restart_interval;
    }
    const Slot& slot = scan_.slots[slot_];
    int diff = 0;
    if (!walk_block(reader_, *slot.dc, *slot.ac, diff)) {
      return false;
    }
    put(diff);
    return true;
  }

  // Walks blocks while `more()` holds; false when the data is damaged or ran
  // out.
  template <typename More>
  bool run(More more) {
    while (!finished() && more()) {
      if (!step()) {
        return false;
      }
      if (slot_ == 0 && mx_ == 0 && reader_.overran()) {
        return false;  // ran out: leave early rather than walk zeros to the end
      }
    }
    return !reader_.overran();
  }

  // Stores the DC difference of the block at the current place and moves on.
  void put(int diff) {
    const Slot& slot = scan_.slots[slot_];
    // Modular arithmetic, as the 16-bit coefficient of libjpeg.
    pred_[slot.component] += static_cast<std::uint32_t>(diff);
    detail::DcPlane& plane = planes_[slot.component];
    const auto [h, v] = places_[slot_];
    plane.coefficients[(static_cast<std::size_t>(my_) * v + slot.dy) * plane.width +
                       static_cast<std::size_t>(mx_) * h + slot.dx] = static_cast<std::int16_t>(pred_[slot.component]);
    if (++slot_ == scan_.slots.size()) {
      slot_ = 0;
      ++mcu_;
      --restart_left_;
      if (++mx_ == scan_.mcus_x) {
        mx_ = 0;
        ++my_;
      }
    }
  }

  // After the last block: the data ends where it should, at the end of image.
  bool ended() { return finished() && marker_after(reader_) == EOI; }

private:
  bool restart() {
    if (marker_after(reader_) != RST0 + (restarts_ & 7)) {
      return false;
    }
    ++restarts_;
    reader_ = BitReader(reader_.after_marker(), scan_.end);
    pred_ = {};
    return true;
  }

  struct Place {
    int h;
    int v;
  };
  const Scan& scan_;
  std::vector<detail::DcPlane>& planes_;
  BitReader reader_;
  long long mcu_;
  int mx_;  // the MCU's column and row
  int my_;
  int restart_left_;  // MCUs to the next restart marker
  std::size_t slot_ = 0;
  int restarts_;
  std::array<std::uint32_t, 3> pred_{};
  std::array<Place, 10> places_{};
};

// Data below this size is walked on one thread: a second would not pay for
// itself.
constexpr std::size_t PARALLEL_MIN_BYTES = 256 * 1024;

// A second thread that is always joined, whatever happens to the first.
class Helper {
public:
  template <typename Work>
  explicit Helper(Work work) : thread_(std::move(work)) {}
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() { join(); }
  void join() {
    if (thread_.joinable()) {
      thread_.join();
    }
  }

private:
  std::thread thread_;
};

// Files with restart markers: the second thread starts at the first restart
// marker after the middle of the data, which is exact, since the DC
// predictions start again there.
bool walk_split_at_restart(const Parsed& parsed, std::vector<detail::DcPlane>& planes, bool& walked, bool& shared) {
  const Scan& scan = parsed.scan;
  const std::uint8_t* middle = scan.data + (scan.end - scan.data) / 2;
  long long before = 0;  // restart markers before the split
  const std::uint8_t* split = nullptr;
  for (const std::uint8_t* p = scan.data; p < scan.end && split == nullptr;) {
    const void* found = std::memchr(p, 0xFF, static_cast<std::size_t>(scan.end - p));
    if (found == nullptr || static_cast<const std::uint8_t*>(found) + 1 >= scan.end) {
      return true;  // not walked: the caller walks alone and judges the data
    }
    p = static_cast<const std::uint8_t*>(found);
    if (p[1] >= RST0 && p[1] < RST0 + 8) {
      if (p >= middle) {
        split = p;
      } else {
        ++before;
      }
    } else if (p[1] != 0x00) {
      return true;  // the end of the scan (or fill bytes) before the middle
    }
    p += 2;
  }
  const long long first_mcu = (before + 1) * scan.restart_interval;
  Walker first(parsed, planes, scan.data, 0);
  if (split == nullptr || first_mcu >= first.total_mcus()) {
    return true;
  }
  walked = true;
  Walker second(parsed, planes, split + 2, first_mcu);
  bool second_ok = false;
  {
    // The two walkers write different blocks of the planes.
    Helper helper([&] { second_ok = second.run([] { return true; }) && second.ended(); });
    const bool first_ok = first.run([&] { return first.mcu() < first_mcu; }) &&
                          marker_after(first.reader()) == RST0 + (before & 7) &&
                          first.reader().after_marker() == split + 2;
    helper.join();
    shared = first_ok && second_ok;
    return shared;
  }
}

// What the second thread saw from the middle of the data: where each block it
// read began (in bits from its start), its place in the MCU and its DC
// difference.
struct Speculation {
  // Written before they are published through `count`, so left
  // uninitialised.
  std::size_t capacity = 0;
  std::unique_ptr<std::uint32_t[]> starts;
  std::unique_ptr<std::uint8_t[]> slots;
  std::unique_ptr<std::int16_t[]> diffs;
  std::atomic<std::size_t> count{0};    // blocks recorded, published to the first thread
  // Where the block the second thread is reading now starts: no block will
  // be recorded before it any more.
  std::atomic<std::uint64_t> reading{0};
  // 1 where bits that were no code came before the block: a flag per block,
  // sized with the rest, so that data that is no code at any bit costs no
  // more memory than data that is, and the second thread never allocates.
  std::unique_ptr<std::uint8_t[]> unreadable;
  std::uint64_t end = 0;                // after the last recorded block
  std::uint64_t real_bits = 0;          // of data up to the marker
  int marker = -1;
  bool complete = false;  // reached the end of the data
  std::atomic<bool> done{false};
  std::atomic<bool> cancel{false};
};

void speculate(const Parsed& parsed, const std::uint8_t* from, Speculation& out) {
  const Scan& scan = parsed.scan;
  BitReader reader(from, scan.end);
  const std::size_t capacity = out.capacity;
  const std::size_t slot_count = scan.slots.size();
  std::size_t slot = 0;
  std::size_t n = 0;
  while (n < capacity && !out.cancel.load(std::memory_order_relaxed)) {
    const std::uint64_t start = reader.position();
    out.reading.store(start, std::memory_order_release);
    int diff = 0;
    const bool read = walk_block(reader, *scan.slots[slot].dc, *scan.slots[slot].ac, diff);
    if (reader.overran()) {
      out.complete = true;
      break;
    }
    if (!read) {
      // Still out of step (or damaged data): try one bit further on.
      out.unreadable[n] = 1;
      reader.drop(1);
      continue;
    }
    out.starts[n] = static_cast<std::uint32_t>(start);
    out.slots[n] = static_cast<std::uint8_t>(slot);
    out.diffs[n] = static_cast<std::int16_t>(diff);
    out.count.store(++n, std::memory_order_release);
    out.end = reader.position();
    slot = slot + 1 == slot_count ? 0 : slot + 1;
  }
  if (out.complete) {
    reader.fill();
    out.real_bits = reader.real_bits();
    out.marker = reader.marker();
  }
  out.done.store(true, std::memory_order_release);
}

// Files without restart markers: the second thread starts reading in the
// middle of the data as if a block began there. Huffman codes fall back into
// step after a few symbols, and then it reads exactly what a reader from the
// start would. The first thread walks its half, goes on past the middle and
// checks each block it starts against the second thread's record: once a
// block begins at the same bit in the same place of the MCU, everything after
// it is the second thread's, with the DC differences added to the first
// thread's predictions. If they never meet, the first thread walks alone to
// the end, so the outcome is the same as a walk on one thread either way.
bool walk_speculating(const Parsed& parsed, std::vector<detail::DcPlane>& planes, bool& shared) {
  const Scan& scan = parsed.scan;
  const std::uint8_t* middle = scan.data + (scan.end - scan.data) / 2;
  if (middle > scan.data && middle[-1] == 0xFF) {
    ++middle;  // not inside a stuffed pair
  }
  Walker first(parsed, planes, scan.data, 0);
  const long long total_blocks = first.total_mcus() * static_cast<long long>(scan.slots.size());
  Speculation speculation;
  // Every block takes at least two bits (a DC code and an end of block), so
  // the second half holds at most four blocks a byte.
  speculation.capacity = std::min(static_cast<std::size_t>(total_blocks),
                                  static_cast<std::size_t>(scan.end - middle) * 4 + 1);
  speculation.starts = std::make_unique_for_overwrite<std::uint32_t[]>(speculation.capacity);
  speculation.slots = std::make_unique_for_overwrite<std::uint8_t[]>(speculation.capacity);
  speculation.diffs = std::make_unique_for_overwrite<std::int16_t[]>(speculation.capacity);
  speculation.unreadable = std::make_unique<std::uint8_t[]>(speculation.capacity);  // zeros
  Helper helper([&] { speculate(parsed, middle, speculation); });
  // Whatever way this function is left, the second thread stops first.
  struct Cancel {
    Speculation& speculation;
    ~Cancel() { speculation.cancel.store(true, std::memory_order_relaxed); }
  } cancel_on_exit{speculation};

  // Bits of data before the middle: bytes less the stuffed zeros. Any other
  // marker there means the scan ends early, and no meeting is looked for.
  std::size_t stuffed = 0;
  bool clean = true;
  for (const std::uint8_t* p = scan.data; p < middle;) {
    const void* found = std::memchr(p, 0xFF, static_cast<std::size_t>(middle - p));
    if (found == nullptr) {
      break;
    }
    p = static_cast<const std::uint8_t*>(found);
    if (p + 1 >= scan.end || p[1] != 0x00) {
      clean = false;
      break;
    }
    ++stuffed;
    p += 2;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(middle - scan.data) - stuffed) * 8;

  bool met = false;
  std::size_t index = 0;
  if (!first.run([&] { return first.position() < offset; })) {
    return false;
  }
  while (clean && !first.finished()) {
    const std::uint64_t at = first.position() - offset;
    // "done" and "reading" first: the count read after them covers every
    // block recorded before them.
    const bool finished = speculation.done.load(std::memory_order_acquire);
    const std::uint64_t reading = speculation.reading.load(std::memory_order_acquire);
    const std::size_t available = speculation.count.load(std::memory_order_acquire);
    while (index < available && speculation.starts[index] < at) {
      ++index;
    }
    if (index == available) {
      if (finished) {
        break;  // it ended before this point
      }
      if (reading <= at) {
        std::this_thread::yield();
        continue;  // the second thread has not got this far yet
      }
      // It went past this point without a block starting here (bits that are
      // no code, say): no reason to wait for it.
    } else if (speculation.starts[index] == at && speculation.slots[index] == first.slot()) {
      met = true;
      break;
    }
    if (!first.step() || first.reader().overran()) {
      return false;  // as a walk on one thread would end
    }
  }
  if (!met) {
    speculation.cancel.store(true, std::memory_order_relaxed);
    helper.join();  // the planes are then this thread's alone
    return first.run([] { return true; }) && first.ended();
  }
  helper.join();
  const auto needed = static_cast<std::size_t>(total_blocks - (first.mcu() * static_cast<long long>(scan.slots.size()) +
                                                             static_cast<long long>(first.slot())));
  const std::size_t recorded = speculation.count.load(std::memory_order_acquire);
  // The start of the block recorded after the last one is where the last one
  // ends, unless bits the second thread could not read lie between them.
  const std::size_t last = index + needed;
  const bool usable =
      speculation.complete && recorded - index >= needed &&
      std::none_of(speculation.unreadable.get() + index,
                   speculation.unreadable.get() + (last < recorded ? last + 1 : last),
                   [](std::uint8_t flag) { return flag != 0; });
  if (usable) {
    const std::uint64_t last_end = last < recorded ? speculation.starts[last] : speculation.end;
    // The same end as a walk from the start: the padding, then the end of image.
    if (speculation.real_bits - last_end >= 8 || speculation.real_bits < last_end || speculation.marker != EOI) {
      return false;
    }
    for (std::size_t i = index; i < index + needed; ++i) {
      first.put(speculation.diffs[i]);
    }
    shared = true;
    return true;
  }
  // Something the second thread could not settle: walk alone, which judges it.
  return first.run([] { return true; }) && first.ended();
}

// Walks every block, on two threads where the data is large enough.
bool walk(const Parsed& parsed, std::vector<detail::DcPlane>& planes, int threads, bool& shared) {
  const Scan& scan = parsed.scan;
  const auto size = static_cast<std::size_t>(scan.end - scan.data);
  // Positions in the second thread's record are 32-bit.
  if (threads >= 2 && size < (std::size_t{1} << 28)) {
    try {
      if (scan.restart_interval != 0) {
        bool walked = false;
        const bool ok = walk_split_at_restart(parsed, planes, walked, shared);
        if (walked) {
          return ok;
        }
      } else {
        return walk_speculating(parsed, planes, shared);
      }
    } catch (const std::system_error&) {
      // No second thread to be had: one will do.
    }
  }
  Walker walker(parsed, planes, scan.data, 0);
  return walker.run([] { return true; }) && walker.ended();
}

std::vector<detail::DcPlane> make_planes(const Parsed& parsed) {
  std::vector<detail::DcPlane> planes(static_cast<std::size_t>(parsed.frame.count));
  const bool single = parsed.scan.slots.size() == 1;
  for (int c = 0; c < parsed.frame.count; ++c) {
    detail::DcPlane& plane = planes[c];
    plane.width = parsed.scan.mcus_x * (single ? 1 : parsed.frame.components[c].h);
    plane.height = parsed.scan.mcus_y * (single ? 1 : parsed.frame.components[c].v);
    plane.coefficients.assign(static_cast<std::size_t>(plane.width) * plane.height, 0);
  }
  return planes;
}

std::uint8_t clamp8(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// libjpeg's YCbCr to RGB conversion, in the same fixed-point steps.
struct ColourTables {
  std::array<int, 256> cr_r{};
  std::array<int, 256> cb_b{};
  std::array<int, 256> cr_g{};
  std::array<int, 256> cb_g{};
  ColourTables() {
    constexpr int ONE_HALF = 1 << 15;
    for (int i = 0; i < 256; ++i) {
      const int x = i - 128;
      cr_r[i] = (91881 * x + ONE_HALF) >> 16;
      cb_b[i] = (116130 * x + ONE_HALF) >> 16;
      cr_g[i] = -46802 * x;
      cb_g[i] = -22554 * x + ONE_HALF;
    }
  }
};

RgbImage to_rgb(const detail::DcImage& dc, const Parsed& parsed) {
  RgbImage out;
  out.width = (dc.width + 7) / 8;
  out.height = (dc.height + 7) / 8;
  out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  // Each block's samples: the DC step applied, /8 rounded, level-shifted.
  std::vector<std::vector<std::uint8_t>> samples(dc.planes.size());
  for (std::size_t c = 0; c < dc.planes.size(); ++c) {
    const int q = parsed.quant[c];
    const auto& coefficients = dc.planes[c].coefficients;
    samples[c].resize(coefficients.size());
    for (std::size_t i = 0; i < coefficients.size(); ++i) {
      samples[c][i] = clamp8(((coefficients[i] * q + 4) >> 3) + 128);
    }
  }
  const Frame& frame = parsed.frame;
  std::uint8_t* p = out.pixels.data();
  if (dc.planes.size() == 1) {
    for (int y = 0; y < out.height; ++y) {
      const std::uint8_t* row = samples[0].data() + static_cast<std::size_t>(y) * dc.planes[0].width;
      for (int x = 0; x < out.width; ++x, p += 3) {
        p[0] = p[1] = p[2] = row[x];
      }
    }
    return out;
  }
  static const ColourTables tables;
  // The block column of each pixel column, per component (chroma blocks may
  // cover two or four pixels of the result).
  std::array<std::vector<int>, 3> columns;
  for (int c = 0; c < 3; ++c) {
    columns[c].resize(static_cast<std::size_t>(out.width));
    for (int x = 0; x < out.width; ++x) {
      columns[c][x] = x * frame.components[c].h / frame.hmax;
    }
  }
  for (int y = 0; y < out.height; ++y) {
    std::array<const std::uint8_t*, 3> rows{};
    for (int c = 0; c < 3; ++c) {
      const int by = y * frame.components[c].v / frame.vmax;
      rows[c] = samples[c].data() + static_cast<std::size_t>(by) * dc.planes[c].width;
    }
    for (int x = 0; x < out.width; ++x, p += 3) {
      const int luma = rows[0][columns[0][x]];
      const int cb = rows[1][columns[1][x]];
      const int cr = rows[2][columns[2][x]];
      p[0] = clamp8(luma + tables.cr_r[cr]);
      p[1] = clamp8(luma + ((tables.cb_g[cb] + tables.cr_g[cr]) >> 16));
      p[2] = clamp8(luma + tables.cb_b[cb]);
    }
  }
  return out;
}

std::optional<detail::DcImage> read(std::string_view bytes, long long max_pixels, int threads, Parsed& parsed) {
  if (!parse(bytes, max_pixels, parsed)) {
    return std::nullopt;
  }
  detail::DcImage image{parsed.frame.width, parsed.frame.height, make_planes(parsed)};
  if (!walk(parsed, image.planes, threads, image.shared)) {
    return std::nullopt;
  }
  return image;
}

}  // namespace

namespace detail {

std::optional<DcImage> read_dc(std::string_view bytes, long long max_pixels, int threads) {
  try {
    auto parsed = std::make_unique<Parsed>();
    return read(bytes, max_pixels, threads, *parsed);
  } catch (const std::exception&) {
    return std::nullopt;  // out of memory: libvips gets its turn
  }
}

}  // namespace detail

std::optional<RgbImage> decode(std::string_view bytes, long long max_pixels, int threads) {
  try {
    auto parsed = std::make_unique<Parsed>();
    std::optional<detail::DcImage> dc =
        read(bytes, max_pixels, bytes.size() >= PARALLEL_MIN_BYTES ? threads : 1, *parsed);
    if (!dc) {
      return std::nullopt;
    }
    return to_rgb(*dc, *parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vtrv::content::jpeg_eighth
