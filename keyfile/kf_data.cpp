// Data pages, fixed records with their release chain, variable records and their pieces.
//
// The read path's caches and memos (this file and kf_btree.cpp)
// ---------------------------------------------------------------
// Each is a copy of bytes that live in a file or in a buffer of the engine's own, trusted only
// while what it was copied from cannot have changed. Two counters say so:
//   - the change serial (os_change_serial): raised by every write to a file, every change of
//     a data page's or a node buffer's bytes (page_write, page_patch, save), and every
//     creation, open, close or cut of a file. A copy made at serial s holds while the serial
//     is still s.
//   - a node buffer's generation (NodeBuf::gen): raised whenever that buffer's bytes change
//     (read from the file into it, or an image stored into it). A decoded copy of the buffer
//     holds while it carries that generation.
// Anything else kept between calls is a hint: wrong, it costs a prefetch, never a byte.
//
// Where a record's bytes come from (page_read, ReadVData):
//   - a page buffer (Page, page_map): the data page cache. A held page can be newer than the
//     file (changed, not written back yet), so a byte of a held page is always read from its
//     buffer. page_bits keeps one bit per held page, so a read learns in a word or two that
//     none of its pages is held.
//   - a mapped copy: a read none of whose pages is held copies the file's bytes, which are
//     then current, straight from its mapping (os_read_mapped), claiming no buffer.
//   - an unbuffered copy: ReadVData after a walk's header memo (below) said that no buffer
//     held any of the record's bytes copies them from the mapping without asking again; the
//     serial has stood since, so no buffer can hold newer ones.
//   - whole pages straight from the file: a read some of whose pages are held (or that the
//     mapping cannot serve) goes page by page; the whole pages it covers are read from the
//     file in one call with the held pages' buffers laid over them, and a partial page at
//     either end comes from its buffer, or from the mapping when none holds it.
//
// Header memos (HeaderMemo walk_ahead[2], last_header): the 10-byte headers of the next two
// records of a walk, read and checked by vdata_hint when the step before asked for them,
// for the VDataLength and then the ReadVData of that record. One holds for its engine, file
// and position while the change serial is what it was when it was read; direct says no page
// buffer held any of the record's bytes then.
//
// Walk and lookup hints (Engine::walk_index/walk_pos with Fcb::walk_data; Engine::lookup_
// index/lookup_pos with Fcb::lookup_data): the data file an index's steps, or its exact
// lookups, hand positions out for, learnt when a record is read at the position just handed
// out. The next step or lookup asks for those records from memory early (vdata_hint,
// record_hint); vdata_hint also fills the header memos, which check themselves as above.
//
// In kf_btree.cpp:
//   - decoded node copies (NodeBuf::dec, words, dec_ascends): a buffered node decoded into
//     plain keys for halving, or the image it was last stored from (save); current while
//     dec_gen equals the buffer's generation and dec_owner is the member asking.
//   - leaf fences (LeafFence, by member): an index member's lowest branch level in one sorted
//     run, so that an exact lookup halves once to its leaf; made after a run of lookups with
//     nothing changed, current while the change serial and the member's root are what they
//     were when it was made.
//   - the step memo (Fcb::step_buf, step_gen, step_node, step_entry): the node buffer whose
//     decoded copy the last step landed in. The next step trusts it while the buffer still
//     holds the current node for this member, its generation and its copy's are still
//     step_gen, and the current entry is the one that step left.
// Leaves no buffer holds are searched in place in the index file's mapping (unbuffered_node),
// checked at every search, never kept.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "keyfile/kf_internal.h"

namespace ol {

static int32_t page_size() { return cur->node_size; }

// Where the memory page holding byte pos ends.
static int32_t mem_page_end(int32_t pos) {
  constexpr int32_t kMemPage = 4096;
  return pos < 0 ? 0 : (pos | (kMemPage - 1)) + 1;
}

// Bytes of f about to be read asked for from memory: a hint, so a handle given up to save
// handles is not opened again for it.
static void prefetch_bytes(const Fcb& f, int32_t pos, int32_t len) {
  const Fcb& h = cur->files[f.host];
  if (h.status == 'y') os_prefetch(h.fd, pos, len);
}

// The page a byte lies in: a shift for the usual power-of-two page size, which every read
// works out.
static int64_t page_of(int64_t pos, int32_t ps) {
  const auto u = static_cast<uint32_t>(ps);
  return (u & (u - 1)) == 0 ? pos >> std::countr_zero(u) : pos / ps;
}

// A copy of a record's bytes straight from the file's mapping, counted as a read from it.
[[gnu::always_inline]] inline void copy_unbuffered(Fcb& f, const uint8_t* src, void* out, int32_t len) {
  fcb_touch(f);
  ++cur->reads;
  cur->read_bytes += static_cast<uint64_t>(len);
  ++cur->page_reads;
  std::memcpy(out, src, static_cast<size_t>(len));
}

// Writes back only the bytes that changed, so header or node bytes written through
// another path since the page was read are never overwritten with stale copies.
static int16_t page_writeback(Page& p) {
  if (!p.dirty) return 0;
  if (int16_t e = file_io(cur->files[p.file], [&](int fd, const char* name) {
        os_write(fd, p.pos + p.dlo, p.data + p.dlo, p.dhi - p.dlo, name);
      }))
    return e;
  p.dirty = false;
  p.dlo = p.dhi = 0;
  return 0;
}

// Buffer i given up by the page it held.
static void page_unmap(Page& p) {
  cur->page_map.erase(cache_key(p.file, p.pos));
  cur->page_bits.clear(p.file, p.pos / page_size());
  p.file = -1;
}

static void page_free(int i) {
  Page& p = cur->pages[i];
  if (p.file >= 0) page_unmap(p);
  p.dirty = false;
  p.valid = 0;
  // Free pages go to the least recently used end, to be taken first.
  cur->page_lru.unlink(cur->pages, i);
  Page& t = cur->pages[i];
  if (cur->page_lru.tail >= 0) {
    cur->pages[cur->page_lru.tail].next = i;
    t.prev = cur->page_lru.tail;
    t.next = -1;
    cur->page_lru.tail = i;
  } else {
    cur->page_lru.push_front(cur->pages, i);
  }
}

// The least recently used buffer, written back if changed and taken out of the map; -1 when
// the write-back fails.
static int page_claim() {
  int i = cur->page_lru.tail;
  Page& p = cur->pages[i];
  if (p.file >= 0) {
    if (page_writeback(p)) return -1;
    page_unmap(p);
  }
  return i;
}

// Buffer i now holds the first n bytes of page ppos (the rest reads as 0xFF).
static void page_hold(int i, Fcb& f, int32_t ppos, int32_t n) {
  Page& p = cur->pages[i];
  if (n < page_size()) std::memset(p.data + n, 0xFF, static_cast<size_t>(page_size() - n));
  p.file = f.number;
  p.pos = ppos;
  p.valid = n;
  p.dirty = false;
  p.dlo = p.dhi = 0;
  cur->page_map.put(cache_key(f.number, ppos), i);
  cur->page_bits.set(f.number, ppos / page_size());
  cur->page_lru.touch(cur->pages, i);
}

static int page_get(Fcb& f, int32_t ppos) {
  if (const int hit = cur->page_map.find(cache_key(f.number, ppos)); hit >= 0) {
    ++cur->page_hits;
    cur->page_lru.touch(cur->pages, hit);
    return hit;
  }
  int i = page_claim();
  if (i < 0) return -1;
  int fd = fcb_fd(f);
  if (fd < 0) return -1;
  int16_t saved = uerr_cod;
  uerr_cod = 0;
  int32_t n = os_read(fd, ppos, cur->pages[i].data, page_size(), f.name.c_str());
  uerr_cod = saved;
  ++cur->page_reads;
  page_hold(i, f, ppos, n);
  return i;
}

int16_t page_read(Fcb& f, int32_t pos, void* buf, int32_t len) {
  const int32_t ps = page_size();
  uint8_t* out = static_cast<uint8_t*>(buf);
  // Bytes no buffer holds are current in the file: a read touching no buffered page is one
  // copy from the mapping.
  if (const int64_t last_byte = static_cast<int64_t>(pos) + len - 1;
      len > 0 && pos >= 0 && ps > 0 && last_byte <= INT32_MAX && !cur->page_bits.any(f.number, page_of(pos, ps), page_of(last_byte, ps))) {
    if (const uint8_t* src = os_read_mapped(fcb_fd(f), pos, len)) {
      ++cur->page_reads;
      std::memcpy(out, src, static_cast<size_t>(len));
      return 0;
    }
  }
  while (len > 0) {
    int32_t ppos = pos / ps * ps;
    int32_t off = pos - ppos;
    if (off == 0 && len >= ps) {
      // Whole pages straight from the file, then cached copies over them.
      int32_t whole = len / ps * ps;
      const int16_t saved = uerr_cod;
      int32_t n = 0;
      if (const int16_t e = file_io(f, [&](int fd, const char* name) { n = os_read(fd, pos, out, whole, name); })) {
        // Bytes a cached page holds beyond the file's end are still readable.
        for (int32_t q = n / ps * ps; q < whole; q += ps) {
          const int at = cur->page_map.find(cache_key(f.number, pos + q));
          if (at < 0 || cur->pages[at].valid < std::min(ps, whole - q)) return e;
        }
        uerr_cod = saved;
      }
      for (int32_t q = 0; q < whole; q += ps) {
        const int at = cur->page_map.find(cache_key(f.number, pos + q));
        if (at >= 0) std::memcpy(out + q, cur->pages[at].data, static_cast<size_t>(ps));
      }
      pos += whole;
      out += whole;
      len -= whole;
      continue;
    }
    int32_t n = std::min(len, ps - off);
    int i = cur->page_map.find(cache_key(f.number, ppos));
    if (i >= 0) {
      ++cur->page_hits;
      cur->page_lru.touch(cur->pages, i);
    } else if (const uint8_t* src = os_read_mapped(fcb_fd(f), pos, n)) {
      // No buffer holds the page, so the file's bytes are current: copied straight out,
      // without claiming (and perhaps writing back) a buffer for a page read once.
      ++cur->page_reads;
      std::memcpy(out, src, static_cast<size_t>(n));
      pos += n;
      out += n;
      len -= n;
      continue;
    } else {
      i = page_get(f, ppos);
    }
    if (i < 0) return uerr_cod ? uerr_cod : fail(36);
    Page& p = cur->pages[i];
    if (off + n > p.valid) return fail(36);
    std::memcpy(out, p.data + off, static_cast<size_t>(n));
    pos += n;
    out += n;
    len -= n;
  }
  return 0;
}

int16_t page_write_pieces(Fcb& f, int32_t pos, const OsPiece* pieces, int count) {
  if (f.open_mode & OL_WRITETHROUGH) {
    // Every page written goes to the file at once anyway: the whole run in one write, and
    // the buffers holding any of its pages brought up to date.
    if (int16_t e = file_io(f, [&](int fd, const char* name) { os_write_pieces(fd, pos, pieces, count, name); }))
      return e;
    for (int i = 0, at = pos; i < count; at += pieces[i++].len) page_patch(f.number, at, pieces[i].data, pieces[i].len);
    return 0;
  }
  for (int i = 0, at = pos; i < count; at += pieces[i++].len)
    if (int16_t e = page_write(f, at, pieces[i].data, pieces[i].len)) return e;
  return 0;
}

int16_t page_write(Fcb& f, int32_t pos, const void* buf, int32_t len) {
  os_note_change();
  const int32_t ps = page_size();
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  if ((f.open_mode & OL_WRITETHROUGH) && len > 0) {
    const OsPiece piece{buf, len};
    return page_write_pieces(f, pos, &piece, 1);
  }
  while (len > 0) {
    int32_t ppos = pos / ps * ps;
    int32_t off = pos - ppos;
    if (off == 0 && len >= ps) {
      int32_t whole = len / ps * ps;
      if (int16_t e = file_io(f, [&](int fd, const char* name) { os_write(fd, pos, in, whole, name); })) return e;
      for (int32_t q = 0; q < whole; q += ps) {
        const int at = cur->page_map.find(cache_key(f.number, pos + q));
        if (at >= 0) page_free(at);
      }
      pos += whole;
      in += whole;
      len -= whole;
      continue;
    }
    int32_t n = std::min(len, ps - off);
    int i = page_get(f, ppos);
    if (i < 0) return uerr_cod ? uerr_cod : fail(37);
    Page& p = cur->pages[i];
    std::memcpy(p.data + off, in, static_cast<size_t>(n));
    if (!p.dirty) {
      p.dlo = off;
      p.dhi = off + n;
      p.dirty = true;
    } else {
      p.dlo = std::min(p.dlo, off);
      p.dhi = std::max(p.dhi, off + n);
    }
    if (p.valid < off + n) p.valid = off + n;
    pos += n;
    in += n;
    len -= n;
  }
  return 0;
}

void page_patch(int16_t file, int32_t pos, const void* buf, int32_t len) {
  os_note_change();
  if (!cur || cur->page_map.empty() || len <= 0) return;
  const int32_t ps = page_size();
  const uint8_t* in = static_cast<const uint8_t*>(buf);
  for (int32_t ppos = pos / ps * ps; ppos < pos + len; ppos += ps) {
    const int at = cur->page_map.find(cache_key(file, ppos));
    if (at < 0) continue;
    Page& p = cur->pages[at];
    int32_t a = std::max(pos, ppos), b = std::min(pos + len, ppos + ps);
    std::memcpy(p.data + (a - ppos), in + (a - pos), static_cast<size_t>(b - a));
    if (a - ppos <= p.valid && b - ppos > p.valid) p.valid = b - ppos;
  }
}

int16_t page_flush_file(int16_t file, bool drop) {
  int16_t first = 0;
  for (int i = 0; i < static_cast<int>(cur->pages.size()); ++i) {
    Page& p = cur->pages[i];
    if (p.file != file) continue;
    int16_t e = page_writeback(p);
    if (e && !first) first = e;
    if (drop) page_free(i);
  }
  return first;
}

void page_drop_file(int16_t file) {
  for (int i = 0; i < static_cast<int>(cur->pages.size()); ++i)
    if (cur->pages[i].file == file) page_free(i);
}

// ---------------------------------------------------------------- fixed records

static Fcb* data_file(int16_t file, uint16_t type) {
  Fcb* f = open_file(file);
  if (!f) return nullptr;
  if (f->h.file_type != type || f->host != f->number) {
    uerr_cod = 48;
    return nullptr;
  }
  return f;
}

// A fixed record position: inside the file and on a record boundary.
static int16_t check_fixed_pos(const Fcb& f, int32_t pos) {
  if (pos == 0) return 29;
  int32_t area = header_area(f.h, 0);
  if (pos < area || static_cast<int64_t>(pos) + f.h.rec_len - 1 > f.h.logical_end) return 30;
  if ((pos - area) % f.h.rec_len != 0) return 30;
  return 0;
}

static int32_t max_records(const Fcb& f) {
  int32_t area = header_area(f.h, 0);
  return (f.h.logical_end + 1 - area) / f.h.rec_len + 1;
}

}  // namespace ol

using namespace ol;

int32_t NewData(int16_t file) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_FIXED);
  if (!fp) return 0;
  Fcb& f = *fp;
  if (f.open_mode & OL_READONLY) {
    uerr_cod = 54;
    return 0;
  }
  ++f.h.serial;
  ++f.h.count;
  int32_t pos = 0;
  int16_t e = 0;
  if (f.h.release_head != 0) {
    pos = f.h.release_head;
    uint8_t mark[5];
    e = check_fixed_pos(f, pos);
    if (e) e = 31;
    if (!e) e = page_read(f, pos, mark, 5);
    if (!e && mark[0] != 0xFF) e = 31;
    int32_t next = 0;
    if (!e) {
      std::memcpy(&next, mark + 1, 4);
      if (next != 0 && check_fixed_pos(f, next)) e = 31;
    }
    if (!e) e = mark_changed(f);
    if (!e) f.h.release_head = next;
  } else {
    e = grow_file(f, f.h.rec_len, 0, &pos);
    if (!e) e = mark_changed(f);
  }
  if (!e) e = finish_change(f);
  if (e) {
    --f.h.count;
    --f.h.serial;
    uerr_cod = e;
    return 0;
  }
  return pos;
}

int16_t ReadData(int16_t file, int32_t position, void* buffer) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (!buffer) return fail(33);
  if (f.h.file_type == OL_TYPE_VARIABLE && f.host == f.number) {
    if (position == 0) return fail(29);
    VHeader v;
    int16_t e = read_vheader(f, position, v);
    if (e) return fail(e);
    if (f.h.rec_len + 10 > v.total) return fail(36);
    e = page_read(f, position + 10, buffer, f.h.rec_len);
    return e ? fail(e) : 0;
  }
  if (f.h.file_type != OL_TYPE_FIXED) return fail(48);
  // A position the last exact lookup handed out ties its index to this file (record_hint).
  if (position == cur->lookup_pos && cur->lookup_index >= 0 && cur->lookup_index < cur->nfiles)
    cur->files[cur->lookup_index].lookup_data = file;
  int16_t e = check_fixed_pos(f, position);
  if (!e) e = page_read(f, position, buffer, f.h.rec_len);
  return e ? fail(e) : 0;
}

int16_t WriteData(int16_t file, int32_t position, const void* buffer) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (f.h.file_type == OL_TYPE_VARIABLE && f.host == f.number) return WriteVData(file, position, buffer, f.h.rec_len);
  if (f.h.file_type != OL_TYPE_FIXED) return fail(48);
  if (!buffer) return fail(33);
  int16_t e = check_fixed_pos(f, position);
  if (e) return fail(e);
  if (f.open_mode & OL_READONLY) return fail(54);
  e = mark_changed(f);
  if (!e) e = page_write(f, position, buffer, f.h.rec_len);
  if (!e) e = finish_change(f);
  return e ? fail(e) : 0;
}

int16_t ReleaseData(int16_t file, int32_t position) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (position == 0) return fail(29);
  if (f.h.file_type != OL_TYPE_FIXED || f.host != f.number) return fail(48);
  int16_t e = check_fixed_pos(f, position);
  if (e) return fail(e);
  if (f.open_mode & OL_READONLY) return fail(54);
  if (position == f.h.release_head) return fail(32);
  // A record already somewhere on the chain would make the chain a cycle and hand the
  // record out twice: walk the chain (bounded by the number of records) first.
  int32_t limit = max_records(f);
  for (int32_t p = f.h.release_head, steps = 0; p != 0; ++steps) {
    if (steps > limit || check_fixed_pos(f, p)) return fail(31);
    if (p == position) return fail(32);
    uint8_t mark[5];
    e = page_read(f, p, mark, 5);
    if (e) return fail(e);
    if (mark[0] != 0xFF) return fail(31);
    std::memcpy(&p, mark + 1, 4);
  }
  e = mark_changed(f);
  if (e) return fail(e);
  uint8_t mark[5] = {0xFF};
  std::memcpy(mark + 1, &f.h.release_head, 4);
  e = page_write(f, position, mark, 5);
  if (e) return fail(e);
  f.h.release_head = position;
  --f.h.count;
  e = finish_change(f);
  return e ? fail(e) : 0;
}

// ---------------------------------------------------------------- variable records

namespace ol {

// 123 when a record header read at pos does not fit the file it was read from.
static inline int16_t vheader_fault(const Header& H, int32_t pos, const VHeader& v) {
  if (v.mark != kMarkUsed && v.mark != kMarkFree && v.mark != kMarkNode && v.mark != kMarkFree2) return 123;
  if (v.total < 10 || static_cast<int64_t>(pos) + v.total - 1 > H.logical_end || v.used < 0 || v.used > v.total - 10)
    return 123;
  return 0;
}

// A record header read and checked ahead of the call that needs it, current while nothing
// has changed since (the change serial). direct: no page buffer held any of the record's
// bytes, so the mapping holds them as they stand.
struct HeaderMemo {
  const Engine* engine = nullptr;
  const Fcb* file = nullptr;
  uint64_t serial = 0;
  int32_t pos = 0, total = 0, used = 0;
  uint16_t mark = 0;
  bool direct = false;
  HeaderMemo() = default;
  HeaderMemo(const Fcb* f, int32_t at, const VHeader& v, bool direct_)
      : engine(cur), file(f), serial(os_change_serial()), pos(at), total(v.total), used(v.used), mark(v.mark), direct(direct_) {}
  bool holds(const Fcb* f, int32_t at) const { return engine == cur && file == f && pos == at && serial == os_change_serial(); }
  VHeader header() const { return {mark, total, used}; }
};
// The headers of the next records of a walk, read as their bytes were asked for (vdata_hint),
// for VDataLength. Two: a step asks for the record after the one it hands out before that one
// is read. last_header: the one VDataLength found, for the ReadVData that follows it.
static HeaderMemo walk_ahead[2];
static const HeaderMemo* last_header = nullptr;

int16_t read_vheader(Fcb& f, int32_t pos, VHeader& v) {
  const Header& H = host_of(f).h;
  int32_t area = header_area(H, 0);
  if (pos < area || static_cast<int64_t>(pos) + 9 > H.logical_end) return 30;
  if (int16_t e = page_read(f, pos, &v, 10)) return e;
  return vheader_fault(H, pos, v);
}

static int16_t write_vheader(Fcb& f, int32_t pos, uint16_t mark, int32_t total, int32_t used) {
  VHeader v{mark, total, used};
  return page_write(f, pos, &v, 10);
}

// The rooms of records that grew (Fcb::rooms): at most a few dozen, newest last.
constexpr size_t kRoomsKept = 32;
static bool is_room(const Fcb& f, int32_t pos) { return std::find(f.rooms.begin(), f.rooms.end(), pos) != f.rooms.end(); }
static void forget_room(Fcb& f, int32_t pos) {
  if (auto it = std::find(f.rooms.begin(), f.rooms.end(), pos); it != f.rooms.end()) f.rooms.erase(it);
}
static void keep_room(Fcb& f, int32_t pos) {
  forget_room(f, pos);
  if (f.rooms.size() == kRoomsKept) f.rooms.erase(f.rooms.begin());
  f.rooms.push_back(pos);
}

// Frees a piece, merging it with a free piece that follows it unless kept apart. written_free:
// the piece's header already reads free with this total, and is not written again unless it
// grows.
static int16_t release_piece(Fcb& f, int32_t pos, int32_t total, bool written_free = false, bool apart = false) {
  const int32_t own = total;
  int32_t next = pos + total;
  if (!apart && next - 1 < f.h.logical_end) {
    VHeader n;
    int16_t saved = uerr_cod;
    if (read_vheader(f, next, n) == 0 && n.mark == kMarkFree) {
      // A free piece missing from the space index (a crash between writing its mark and
      // indexing it) is unreachable: merging it in takes the space back.
      int16_t e = space_remove(f, n.total, next);
      if (e && e != 3 && e != 4) return 146;
      forget_room(f, next);
      total += n.total;
    }
    uerr_cod = saved;
  }
  uint16_t mark = f.h.file_class == 2 ? kMarkFree2 : kMarkFree;
  if (!written_free || mark != kMarkFree || total != own)
    if (int16_t e = write_vheader(f, pos, mark, total, 0)) return e;
  if (space_add(f, total, pos)) return 146;
  return 0;
}

// The smallest free piece that holds need bytes (header included), taken out of the space
// index; its header still reads free. past_rooms: the rooms of records that grew are passed
// over. Its position and *total; 0 when none holds them, or on failure (uerr_cod set).
static int32_t find_piece(Fcb& f, int32_t need, int32_t* total, bool past_rooms = false) {
  if (f.h.count <= 0) return 0;
  int32_t pos = space_find(f, need, total);
  for (size_t passed = 0; past_rooms && pos && !uerr_cod && is_room(f, pos); ++passed)
    pos = passed < f.rooms.size() ? space_find(f, *total, total, pos + 1) : 0;
  if (uerr_cod || !pos) return 0;
  VHeader v;
  int16_t e = read_vheader(f, pos, v);
  if (e != 0 || (v.mark != kMarkFree && v.mark != kMarkFree2) || v.total != *total) {
    status_log_fmt(147, "%s", f.name.c_str());
    status_log_fmt(147, "mark=%xx pos=%lxx", static_cast<unsigned>(v.mark), static_cast<unsigned long>(pos));
    uerr_cod = 147;
    return 0;
  }
  if (space_remove(f, *total, pos)) {
    uerr_cod = 146;
    return 0;
  }
  forget_room(f, pos);
  return pos;
}

// A piece for need bytes: the smallest free piece that holds them, else one added at the
// file's end. Marked in use at once, so that no release can merge it back into free space
// before it is written. Its position and *total, or 0 with uerr_cod.
static int32_t take_piece(Fcb& f, int32_t need, int32_t* total) {
  int32_t pos = find_piece(f, need, total);
  if (uerr_cod) return 0;
  if (!pos) {
    *total = need;
    if (int16_t e = grow_file(f, need, 0, &pos)) {
      uerr_cod = e;
      return 0;
    }
  }
  if (int16_t e = write_vheader(f, pos, kMarkUsed, *total, 0)) {
    uerr_cod = e;
    return 0;
  }
  return pos;
}

// Room past a record that is split off as a free piece: more than 64 bytes and more than a
// record length. A record never keeps more, so every reader of the file finds its pieces
// where they should be.
static bool split_off(const Fcb& f, int32_t leftover) { return leftover > 64 && leftover > f.h.rec_len + 10; }

// The record's header and bytes into its piece of total bytes, the room past it split off
// (apart: kept apart from a free piece after it).
static int16_t write_record(Fcb& f, int32_t pos, int32_t total, const void* buffer, int32_t length, bool apart = false) {
  const int32_t leftover = total - length - 10;
  const bool split = split_off(f, leftover);
  const VHeader head{kMarkUsed, split ? length + 10 : total, length}, rest{kMarkFree, leftover, 0};
  // Header, bytes and the header of a piece split off lie end to end: one run.
  const OsPiece run[3] = {{&head, 10}, {buffer, length}, {&rest, split ? 10 : 0}};
  int16_t e = page_write_pieces(f, pos, run, 3);
  if (!e && split) e = release_piece(f, pos + 10 + length, leftover, true, apart);
  return e;
}

// The serial counter raised for a record about to be placed, before anything is changed:
// the header write of the first change then carries it, and one after the last change is
// not needed for it. False (44) when it wraps to 0.
static bool raise_serial(Fcb& f) {
  if (++f.h.serial != 0) return true;
  uerr_cod = 44;
  return false;
}
// A placing that failed allocated nothing.
static void lower_serial(Fcb& f) {
  --f.h.serial;
  f.hdr_dirty = true;
}

void vdata_hint(int16_t file, int32_t next, int32_t after) {
  if (file < 0 || file >= cur->nfiles) return;
  const Fcb& f = cur->files[file];
  if (f.status != 'y' || f.host != f.number || f.h.file_type != OL_TYPE_VARIABLE) return;
  const OsView view = os_view(f.fd);
  // The record after next: its header, which then has a whole step to arrive. The next
  // record: its header asked for so a step ago, at hand now to tell where its bytes end,
  // which are asked for exactly (a page's worth asked for blindly held more lines than
  // records use, and fast memory keeps up with one step's notice).
  if (after > 0 && after < view.size) prefetch_lines(view.base + after, std::min<int64_t>(10, view.size - after));
  if (next <= 0 || static_cast<int64_t>(next) + 10 > view.size) return;
  VHeader v;
  std::memcpy(&v, view.base + next, 10);
  if (v.mark != kMarkUsed || v.used <= 0) return;
  const int64_t end = static_cast<int64_t>(next) + 10 + v.used;
  prefetch_lines(view.base + next + 10, std::min<int64_t>(end, view.size) - next - 10);
  // The header is at hand: checked now as reading it would check it.
  const int32_t ps = page_size();
  if (next < header_area(f.h, 0) || static_cast<int64_t>(next) + 9 > f.h.logical_end || end > view.size ||
      vheader_fault(f.h, next, v) || cur->page_bits.any(f.number, page_of(next, ps), page_of(end - 1, ps)))
    return;
  static int turn = 0;
  turn ^= 1;
  walk_ahead[turn] = HeaderMemo(&f, next, v, true);
}

void record_hint(int16_t file, int32_t pos) {
  if (file < 0 || file >= cur->nfiles) return;
  const Fcb& f = cur->files[file];
  if (f.status == 'y' && f.h.file_type == OL_TYPE_FIXED) prefetch_bytes(f, pos, f.h.rec_len);
}

}  // namespace ol

int32_t NewVData(int16_t file, int32_t length) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return 0;
  Fcb& f = *fp;
  if (length >= 0x7ffffff6) {
    uerr_cod = 140;
    return 0;
  }
  if (length < 0) {
    uerr_cod = 469;
    return 0;
  }
  if (f.open_mode & OL_READONLY) {
    uerr_cod = 54;
    return 0;
  }
  int32_t need = length + 10, total = 0;
  if (mark_changed(f)) return 0;
  if (!raise_serial(f)) return 0;
  int32_t pos = take_piece(f, need, &total);
  if (!pos) {
    lower_serial(f);
    return 0;
  }
  if (finish_change(f)) return 0;
  return pos;
}

int16_t WriteVData(int16_t file, int32_t position, const void* buffer, int32_t length) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (position == 0) return fail(159);
  if (!buffer) return fail(33);
  if (length < 0) return fail(469);
  if (f.open_mode & OL_READONLY) return fail(54);
  VHeader v;
  int16_t e = read_vheader(f, position, v);
  if (e) return fail(e);
  // Only a live record is written: a free piece or a node of the space index is not ours.
  if (v.mark != kMarkUsed) return fail(158);
  if (static_cast<int64_t>(v.total) < static_cast<int64_t>(length) + 10) return fail(148);
  e = mark_changed(f);
  if (e) return e;
  e = write_record(f, position, v.total, buffer, length);
  if (!e) e = finish_change(f);
  return e ? fail(e) : 0;
}

int32_t RenewVData(int16_t file, int32_t position, const void* buffer, int32_t length) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return 0;
  Fcb& f = *fp;
  int16_t e = position == 0 ? 159 : !buffer ? 33 : length < 0 ? 469 : length >= 0x7ffffff6 ? 140 : 0;
  if (!e && (f.open_mode & OL_READONLY)) e = 54;
  VHeader v;
  if (!e) e = read_vheader(f, position, v);
  if (!e && v.mark != kMarkUsed) e = 158;
  if (e) {
    uerr_cod = e;
    return 0;
  }
  // A record that grew by a little (a cell with an object added) is likely to grow again: it
  // goes to a free piece that holds it, or to a new piece at the file's end, with room for
  // half as much again behind it, kept as its room (split off as free space, passed over by
  // the other records stored again; what lies beyond is free for any record). Released, it
  // merges with its room again, so that a record stored again and again, larger each time,
  // moves between a few pieces instead of adding its whole size each time. A record replaced
  // by a much larger one (another model under the same name) gets no room: keeping it
  // apart costs more than it saves.
  const int32_t need = length + 10;
  const bool grew_a_little = length > v.used && length - v.used <= v.used / 4;
  const int32_t room = grew_a_little && length / 2 < INT32_MAX - need ? length / 2 : 0;
  if (mark_changed(f)) return 0;
  if (!raise_serial(f)) return 0;
  int32_t total = 0;
  int32_t pos = find_piece(f, need, &total, true);
  if (uerr_cod) {
    lower_serial(f);
    return 0;
  }
  if (!pos) {
    total = need + room;
    e = grow_file(f, total, 0, &pos);
    // The room's last byte first: a file that grows by its writes alone (no extension size)
    // then holds the whole piece.
    static const uint8_t kUnwritten = 0xFF;
    if (!e && room > 0) e = page_write(f, pos + total - 1, &kUnwritten, 1);
  }
  // The rest of a free piece beyond the room: its header first, so that the pieces tile the
  // file from the record's header on.
  const int32_t rest = total - need - room;
  const bool apart = room > 0 && split_off(f, rest);
  const VHeader rest_head{kMarkFree, rest, 0};
  if (!e && apart) e = page_write(f, pos + need + room, &rest_head, 10);
  if (!e) e = write_record(f, pos, apart ? need + room : total, buffer, length, apart);
  if (!e && apart) e = release_piece(f, pos + need + room, rest, true);
  if (!e && room > 0 && split_off(f, std::min(total - need, room))) keep_room(f, pos + need);
  if (!e) e = finish_change(f);
  if (e) {
    lower_serial(f);
    uerr_cod = e;
    return 0;
  }
  return pos;
}

int16_t ReadVData(int16_t file, int32_t position, void* buffer, int32_t size) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (position == 0) return fail(29);
  if (!buffer) return fail(33);
  VHeader v;
  const HeaderMemo* m = last_header;
  const bool memo = m && m->holds(fp, position);
  int16_t e = 0;
  if (memo) v = m->header();
  else e = read_vheader(f, position, v);
  if (e) return fail(e);
  if (v.used > size) return fail(153);
  if (v.used == 0) return fail(154);
  if (v.mark != kMarkUsed) return fail(158);
  // Nothing has been written since the length was asked for, so the page buffers that held
  // none of the bytes then hold no newer ones now.
  const int64_t end = static_cast<int64_t>(position) + 10 + v.used;
  if (const OsView view = memo && m->direct && f.status == 'y' ? os_view(f.fd) : OsView{}; end <= view.size) {
    copy_unbuffered(f, view.base + position + 10, buffer, v.used);
    return 0;
  }
  e = page_read(f, position + 10, buffer, v.used);
  return e ? fail(e) : 0;
}

int32_t VDataLength(int16_t file, int32_t position) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return 0;
  if (position == 0) {
    uerr_cod = 29;
    return 0;
  }
  // A position the last step through an index handed out ties that index to this file,
  // so that its next steps can ask for the records ahead (vdata_hint).
  // A record the walk already asked for ahead (vdata_hint) is not asked for again.
  bool hinted = false;
  if (position == cur->walk_pos && cur->walk_index >= 0 && cur->walk_index < cur->nfiles) {
    int16_t& tied = cur->files[cur->walk_index].walk_data;
    hinted = tied == file;
    tied = file;
  }
  if (hinted) {
    for (const HeaderMemo& m : walk_ahead)
      if (m.holds(fp, position)) {
        last_header = &m;
        return m.used;
      }
  }
  // The length is asked for to size a buffer for the bytes, which are read next: the rest
  // of the memory page the header lies in is asked for from memory with the header, the
  // bytes past that page once the header tells how far they go.
  const int32_t page_end = mem_page_end(position);
  if (!hinted) prefetch_bytes(*fp, position, page_end - position);
  VHeader v;
  int16_t e = read_vheader(*fp, position, v);
  if (e) {
    uerr_cod = e;
    return 0;
  }
  if (v.mark != kMarkUsed) {
    uerr_cod = 158;
    return 0;
  }
  last_header = nullptr;
  const int64_t end = static_cast<int64_t>(position) + 10 + v.used;
  if (!hinted && end > page_end) prefetch_bytes(*fp, page_end, static_cast<int32_t>(end - page_end));
  return v.used;
}

int16_t ReleaseVData(int16_t file, int32_t position) {
  uerr_cod = 0;
  Fcb* fp = data_file(file, OL_TYPE_VARIABLE);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  if (position == 0) return fail(29);
  if (f.open_mode & OL_READONLY) return fail(54);
  VHeader v;
  int16_t e = read_vheader(f, position, v);
  if (e) return fail(e);
  // Releasing a piece that is already free, or a node of the space index, would put it in
  // the free space twice or hand a live node out as a record.
  if (v.mark != kMarkUsed) return fail(158);
  e = mark_changed(f);
  if (!e) e = release_piece(f, position, v.total);
  if (!e) e = finish_change(f);
  return e ? fail(e) : 0;
}
