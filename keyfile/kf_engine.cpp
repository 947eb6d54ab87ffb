// Engine instances, start and stop, file numbers, the handle budget, headers and the
// create / open / close / delete of files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "keyfile/kf_internal.h"

// Error code of the current instance. make_current stores it into the outgoing Engine and loads
// the incoming one's, so each instance keeps its own code even though callers read one global.
int16_t uerr_cod = 0;
// System error code of the current instance, swapped by make_current in the same way as uerr_cod.
int16_t olsys_err = 0;

namespace ol {

// The instance every public call acts on. It stays null until RegisterInstance or
// InitKeyedFileEngine selects one, and it becomes null again when the current instance is
// unregistered and no other is left.
Engine* cur = nullptr;
// Owning each Engine through unique_ptr keeps its address fixed while the vector grows or shifts,
// so cur stays valid until that instance itself is erased.
static std::vector<std::unique_ptr<Engine>> ring;  // instances in ring order
static const char kDefaultInstance[] = "olREG_DEF_ID";

// Exact match on the stored name, first in ring order. A null name never matches anything.
static Engine* find_engine(const char* name) {
  for (auto& e : ring)
    if (name && e->name == name) return e.get();
  return nullptr;
}

// The outgoing instance's codes are saved before the incoming ones are loaded; in the other order
// the outgoing instance would receive the incoming codes. With a null argument the globals keep
// their values.
static void make_current(Engine* e) {
  if (cur) {
    cur->err = uerr_cod;
    cur->syserr = olsys_err;
  }
  cur = e;
  if (cur) {
    uerr_cod = cur->err;
    olsys_err = cur->syserr;
  }
}

static bool permanent(const Fcb& f) { return (f.open_mode & OL_PERMANENT) != 0; }

// Closes the least recently used real handle so that another open fits the budget. Candidates are
// hosts in state 'y' with a descriptor, other than permanent files and `except`. Members are
// skipped because they use their host's descriptor. The victim goes to state 'v', which fcb_reopen
// reverses on demand. Returns false when there is no candidate, for example when every open file
// is permanent.
bool free_one_handle(int16_t except) {
  if (!cur) return false;
  Fcb* victim = nullptr;
  for (auto& f : cur->files) {
    if (f.status != 'y' || f.fd < 0 || f.host != f.number || permanent(f) || f.number == except) continue;
    if (!victim || f.lru_stamp < victim->lru_stamp) victim = &f;
  }
  if (!victim) return false;
  // Pending pages and nodes stay in the caches; they are written through a reopened handle.
  os_close(victim->fd);
  victim->fd = -1;
  victim->status = 'v';
  return true;
}

// Frees at most one handle per call and always returns 0, so the open that follows goes ahead even
// when nothing could be freed and the count stays over the limit.
int16_t budget_handles(int16_t except) {
  if (cur && cur->open_handles >= cur->handle_limit) free_one_handle(except);
  return 0;
}

// Brings a file in state 'v' back to 'y' with a fresh descriptor and a fresh LRU stamp. It budgets
// first, keeping h itself out of the choice. If the open fails it sets 38, returns -1 and leaves
// the state at 'v'.
int fcb_reopen(Fcb& h) {
  budget_handles(h.number);
  int fd = os_open(h.name.c_str(), h.open_mode);
  if (fd < 0) {
    uerr_cod = 38;
    return -1;
  }
  h.fd = fd;
  h.status = 'y';
  fcb_touch(h);
  return h.fd;
}

// Headers
// -------
// The header image in the file control record is the master copy; the file's copy follows
// it. A file kept without write-through writes it at the first change after an open (with
// the update flag) and at close. A write-through file writes it after every change, each
// insertion or deletion in a tree included, also the several a data call makes in its free
// space: a file cut after any write then holds in its header every change but at most the
// one whose nodes were being written, never two. To keep that cheap:
//   - on_disk holds the header bytes as this open last wrote (or read) them, and a write
//     that would change nothing there but the write counter is left out (finish_change): a
//     key pointed at another record, or a record rewritten in place, writes no header.
//   - a data call that places a record raises the serial before its first change, so that
//     change's header write carries it (kf_data.cpp, raise_serial).
//   - the header goes in one write, its ends with it for a host.

// The first header byte a write of f's header covers: the ends (bytes 0-11) of an index or
// variable file belong to its host and go with it only when asked for.
static int32_t header_from(const Fcb& f, bool ends) {
  // Example: a fixed file always starts at 0, so the whole 128 bytes go out. An index host writes
  // from 0 when ends is asked for and from 12 otherwise. A member, whose host differs from its
  // number, always starts at 12.
  return f.h.file_type == OL_TYPE_FIXED || (ends && f.host == f.number) ? 0 : 12;
}

// Raises the write counter before writing, so the new count travels in the same single write. The
// caller's error code is put aside and cleared, so that only this write's failure is seen, and it
// is restored on success. hdr_dirty is cleared even when the write fails.
int16_t write_header(Fcb& f, bool ends) {
  Fcb& host = host_of(f);
  int fd = fcb_fd(f);
  if (fd < 0) return uerr_cod;
  ++f.h.write_count;
  const uint8_t* img = reinterpret_cast<const uint8_t*>(&f.h);
  const int32_t from = header_from(f, ends);
  int16_t saved = uerr_cod;
  uerr_cod = 0;
  os_write(fd, f.hdr_pos + from, img + from, 128 - from, host.name.c_str());
  // Index files keep no pages in the page cache, so only data and variable files need their cached
  // page over the header patched to the bytes just written.
  if (f.h.file_type != OL_TYPE_INDEX) page_patch(f.number, f.hdr_pos + from, img + from, 128 - from);
  f.hdr_dirty = false;
  if (uerr_cod) {
    // on_disk_from of 128 is past every possible start, so header_moved then reports a change for
    // any later write.
    f.on_disk_from = 128;  // a write cut short: what the file holds is not known
    return uerr_cod;
  }
  std::memcpy(reinterpret_cast<uint8_t*>(&f.on_disk) + from, img + from, static_cast<size_t>(128 - from));
  // Known bytes always run to the end of the header, so the two runs join.
  f.on_disk_from = static_cast<int16_t>(std::min<int32_t>(f.on_disk_from, from));
  uerr_cod = saved;
  return 0;
}

// Whether writing f's header (with the ends, for a host) would change a byte of the file
// other than the write counter.
static bool header_moved(const Fcb& f, bool ends) {
  // Compares the in-memory header with on_disk over the span a write would cover. Any unknown byte
  // in that span counts as a change.
  const int32_t from = header_from(f, ends);
  // Another open of a shared file may have written it since.
  if (f.on_disk_from > from || (f.open_mode & OL_SHARED)) return true;
  // Two spans are compared: from the start up to the counter, and from just past its four bytes to
  // the end. A header differing only in write_count is therefore treated as unmoved.
  constexpr size_t kCounter = offsetof(Header, write_count);
  const auto* a = reinterpret_cast<const uint8_t*>(&f.h);
  const auto* b = reinterpret_cast<const uint8_t*>(&f.on_disk);
  return std::memcmp(a + from, b + from, kCounter - static_cast<size_t>(from)) != 0 ||
         std::memcmp(a + kCounter + 4, b + kCounter + 4, 128 - kCounter - 4) != 0;
}

// Marks both the file and its host dirty. Read-only files are refused with 54. Only the host's
// first change after open does more. For a file without write-through, that change writes update
// flag 0xFF without the ends. OpenOlFile then refuses such a file (code 14) unless CloseOlFile
// cleared the flag or the caller passes OL_ACCEPT_UPDATED.
int16_t mark_changed(Fcb& f) {
  Fcb& h = host_of(f);
  if (h.open_mode & OL_READONLY) return fail(54);
  f.hdr_dirty = true;
  h.hdr_dirty = true;
  if (h.changed) return 0;
  h.changed = true;
  if (h.open_mode & OL_WRITETHROUGH) return 0;
  h.h.update_flag = 0xFF;
  // On POSIX a written byte is visible to every later open and survives the process, so
  // the close-and-reopen commit of the flag is not needed.
  int16_t e = write_header(h, false);
  return e ? fail(e) : 0;
}

// A write-through file's headers written after a change, each only when the change moved
// it: a record rewritten in place or a key pointed at another record costs no header write.
int16_t finish_change(Fcb& f) {
  // The host is written first, with its ends, then the member it was called for, without ends. A
  // failed host write skips the member. A header that did not move only has its dirty mark
  // dropped.
  Fcb& h = host_of(f);
  if (!(h.open_mode & OL_WRITETHROUGH)) return 0;
  int16_t e = 0;
  if (h.hdr_dirty) {
    if (header_moved(h, true)) e = write_header(h, true);
    else h.hdr_dirty = false;
  }
  if (!e && &f != &h && f.hdr_dirty) {
    if (header_moved(f, false)) e = write_header(f, false);
    else f.hdr_dirty = false;
  }
  return e ? fail(e) : 0;
}

// Reserves amount bytes after the logical end, rounded up to align, and returns their start in
// pos_out. Example: logical_end 1023, align 512, amount 300 gives pos 1024 and a new logical end
// of 1323. Errors leave pos_out at 0.
int16_t grow_file(Fcb& f, int32_t amount, int32_t align, int32_t* pos_out) {
  Fcb& host = host_of(f);
  Header& H = host.h;
  *pos_out = 0;
  int64_t pos = static_cast<int64_t>(H.logical_end) + 1;
  if (align > 0) pos = (pos + align - 1) / align * align;
  int64_t newle = pos + amount - 1;
  // Refuses a negative amount and an end past the 32-bit offset range with 39.
  if (amount < 0 || newle > INT32_MAX || newle < H.logical_end) return fail(39);
  // Marked before anything is written, so the update flag is on disk before the file grows.
  int16_t e = mark_changed(f);
  if (e) return e;
  // Physical growth in ext_size steps. Example: ext_size 4096, phys_end 8191, amount 500 ending at
  // 9000 gives 8191+4096 = 12287. With phys_end 2047 the target is first 4095, then raised to the
  // new logical end if still short. An amount of at least ext_size gives the new logical end plus
  // ext_size. An ext_size of 0 sets the physical end to the logical end without writing any fill.
  if (newle > H.phys_end) {
    int64_t x = H.ext_size;
    int64_t newpe = H.phys_end;
    bool done = false;
    if (amount >= x) {
      newpe = newle;
      if (x == 0) done = true;
    }
    if (!done) {
      if (newpe < x - 1) newpe = x - 1;
      else newpe += x;
    }
    if (newpe < newle) newpe = newle;
    // When the extension would pass the 32-bit range, growth falls back to exactly the needed end.
    if (newpe > INT32_MAX) newpe = newle;
    if (!done) {
      int fd = fcb_fd(f);
      if (fd < 0) return uerr_cod;
      // 0xFF filler in 2048-byte blocks, up to 32 blocks (64 KiB) per system call.
      static const std::vector<uint8_t> filler(2048, 0xFF);
      int16_t saved = uerr_cod;
      uerr_cod = 0;
      bool ok = true;
      const int64_t old_size = os_size(fd);
      // Tracks the last byte actually written, so a failure can tell how far the fill got.
      int64_t filled = H.phys_end;  // last byte the fill has really written
      // The filler block repeated: many blocks to a system call.
      constexpr int kBlocks = 32;
      OsPiece blocks[kBlocks];
      for (int64_t p = static_cast<int64_t>(H.phys_end) + 1; p <= newpe;) {
        const int64_t run = std::min<int64_t>(int64_t(2048) * kBlocks, newpe - p + 1);
        int count = 0;
        for (int64_t b = 0; b < run; b += 2048)
          blocks[count++] = {filler.data(), static_cast<int32_t>(std::min<int64_t>(2048, run - b))};
        const int32_t n = static_cast<int32_t>(run);
        if (os_write_pieces(fd, static_cast<int32_t>(p), blocks, count, host.name.c_str()) != n) {
          ok = false;
          break;
        }
        // Keeps any cached page over the new area equal to the 0xFF bytes now on disk.
        if (H.file_type != OL_TYPE_INDEX)
          for (int32_t b = 0; b < n; b += 2048)
            page_patch(host.number, static_cast<int32_t>(p) + b, filler.data(), std::min<int32_t>(2048, n - b));
        p += n;
        filled = p - 1;
      }
      // Example: with new logical end 9000 and target 12287, a write failing after byte 10239
      // truncates to 10240 and keeps the growth with phys_end 10239. Had the failure come before
      // 9000, or on an OL_SPECIAL20 file, the call fails and both ends stay as they were.
      if (!ok) {
        // A full disk: nothing past what was really written is claimed, and a fill that
        // did not reach the new end leaves the file's length and ends as they were.
        const int16_t err = uerr_cod ? uerr_cod : 37;
        if (old_size >= 0) os_truncate(fd, std::max(old_size, filled + 1));
        if ((H.mode & OL_SPECIAL20) || filled < newle) return fail(err);
        newpe = filled;
      }
      // Restores the caller's code only when the fill completed or was accepted shortened.
      uerr_cod = saved;
    }
    H.phys_end = static_cast<int32_t>(newpe);
  }
  H.logical_end = static_cast<int32_t>(newle);
  host.hdr_dirty = true;
  // A write-through file records its new end before anything is written there, so a crash
  // never leaves committed bytes beyond the end the header claims.
  if (host.open_mode & OL_WRITETHROUGH) {
    // The host's ends live in bytes 0-11, so this write includes them.
    e = write_header(host, true);
    if (e) return fail(e);
  }
  *pos_out = static_cast<int32_t>(pos);
  return 0;
}

// Clears a slot to its default state, keeping its number and making it its own host again. It also
// clears its leaf fence entry when the fence table is large enough to hold it.
static void reset_fcb(Fcb& f) {
  int16_t n = f.number;
  if (cur && static_cast<size_t>(n) < cur->fences.size()) cur->fences[static_cast<size_t>(n)] = LeafFence{};
  f = Fcb{};
  f.number = n;
  f.host = n;
}

// Drops every cache and the file table. The instance can then be started again with new sizes.
static void free_engine_buffers(Engine& e) {
  e.pages.clear();
  e.page_mem.clear();
  e.page_map = {};
  e.page_bits = {};
  e.page_lru = {};
  e.nodes.clear();
  e.node_mem.clear();
  e.node_map = {};
  e.node_lru = {};
  e.fences.clear();
  e.files.clear();
}

}  // namespace ol

using namespace ol;

// ---------------------------------------------------------------- instances

int16_t RegisterInstance(const char* name) {
  // The new instance becomes current, and the previous instance's codes are saved by make_current.
  // A null name gives 517, a name already in use gives 518, and the stored name is cut to 31
  // characters.
  uerr_cod = 0;
  if (!name) return fail(517);
  if (find_engine(name)) return fail(518);
  auto e = std::make_unique<Engine>();
  e->name.assign(name, strnlen(name, 31));
  Engine* p = e.get();
  ring.push_back(std::move(e));
  make_current(p);
  // Clears the code that make_current just loaded from the new instance.
  uerr_cod = 0;
  return 0;
}

int16_t SwitchInstance(const char* name) {
  if (ring.empty()) return fail(516);
  Engine* e = find_engine(name);
  if (!e) return fail(517);
  make_current(e);
  return 0;
}

// A started instance is stopped while it is briefly current, because StopKeyedFileEngine acts only
// on cur; the previous selection is restored afterwards.
int16_t UnregisterInstance(const char* name) {
  if (ring.empty()) return fail(516);
  Engine* e = find_engine(name);
  if (!e) return fail(517);
  if (e->started) {
    Engine* was = cur;
    make_current(e);
    StopKeyedFileEngine();
    make_current(was);
  }
  for (size_t i = 0; i < ring.size(); ++i) {
    if (ring[i].get() == e) {
      // cur is cleared before the erase, so make_current does not store codes into the Engine
      // being destroyed. The instance that slides into slot i, or the first one when the last was
      // removed, becomes current. Example: in A, B, C, removing a current B selects C, and
      // removing a current C selects A.
      bool was_current = (cur == e);
      if (was_current) cur = nullptr;
      ring.erase(ring.begin() + static_cast<long>(i));
      if (was_current && !ring.empty()) make_current(ring[i % ring.size()].get());
      break;
    }
  }
  uerr_cod = 0;
  return 0;
}

bool FindInstance(const char* name) { return find_engine(name) != nullptr; }

// Moves cur one step along the ring, wrapping to the first instance, and returns the new current
// name. Returns null when no instance exists or none is current.
const char* NextInstance() {
  if (ring.empty() || !cur) return nullptr;
  for (size_t i = 0; i < ring.size(); ++i)
    if (ring[i].get() == cur) {
      make_current(ring[(i + 1) % ring.size()].get());
      break;
    }
  return cur->name.c_str();
}

// Returns an empty string when no instance is current.
const char* InstanceName() { return cur ? cur->name.c_str() : ""; }

// ---------------------------------------------------------------- start and stop

int16_t InitKeyedFileEngine(int16_t buffers, int16_t files, int16_t sectors) {
  // With no current instance, the default instance is registered or reselected, so a caller that
  // never registers one still has an instance to start.
  if (!cur) {
    if (!find_engine(kDefaultInstance)) {
      if (RegisterInstance(kDefaultInstance)) return uerr_cod;
    } else {
      make_current(find_engine(kDefaultInstance));
    }
  }
  Engine& e = *cur;
  if (e.started) return fail(125);
  uerr_cod = 0;
  olsys_err = 0;
  // Accepted ranges: sectors 1-511, files at least 0, buffers at least 1. Any other value gives
  // 11.
  if (sectors < 1 || files < 0) return fail(11);
  // Sizes beyond what the 16-bit header fields hold, and an empty cache, cannot work.
  if (sectors > 511 || buffers < 1) return fail(11);
  e.mode_word = 33;
  // Example: 4 sectors give 512-byte nodes. With 10 buffers the call allocates ten 512-byte page
  // buffers, filled with 0xFF, and ten node buffers, filled with 0.
  e.node_size = 128 * sectors;
  e.nfiles = files;
  e.sectors = sectors;
  e.handle_limit = 500;
  // Seed for the names MakeTempName builds.
  e.temp_seed = static_cast<uint32_t>(std::time(nullptr));
  // Every slot starts free, numbered with its own index and as its own host.
  e.files.assign(static_cast<size_t>(files), Fcb{});
  for (int16_t i = 0; i < files; ++i) {
    e.files[i].number = i;
    e.files[i].host = i;
  }
  size_t n = static_cast<size_t>(buffers);
  e.pages.assign(n, Page{});
  e.page_mem.assign(n * static_cast<size_t>(e.node_size), 0xFF);
  e.nodes.assign(n, NodeBuf{});
  e.node_mem.assign(n * static_cast<size_t>(e.node_size), 0);
  e.page_lru = {};
  e.node_lru = {};
  // Each buffer's data pointer points into one contiguous block. Resizing page_mem or node_mem
  // while started would leave those pointers dangling.
  for (size_t i = 0; i < n; ++i) {
    e.pages[i].data = e.page_mem.data() + i * static_cast<size_t>(e.node_size);
    e.page_lru.push_front(e.pages, static_cast<int>(i));
    e.nodes[i].data = e.node_mem.data() + i * static_cast<size_t>(e.node_size);
    e.node_lru.push_front(e.nodes, static_cast<int>(i));
  }
  e.page_map.reset(n);
  e.page_bits = {};
  e.node_map.reset(n);
  e.open_files = e.open_numbers = 0;
  e.started = true;
  return 0;
}

bool KeyedFileEngineStarted() { return cur && cur->started; }

// Closes every open host in two passes, class 1 last. Pass 0 also closes plain files in state 's'.
// Members are skipped because their host's close resets them. Every file is tried, and the first
// error is the one returned. The default instance then unregisters itself, so a later
// InitKeyedFileEngine registers it anew.
int16_t StopKeyedFileEngine() {
  if (!cur || !cur->started) return fail(410);
  uerr_cod = 0;
  int16_t first = 0;
  // Files of class 1 last.
  for (int pass = 0; pass < 2; ++pass)
    for (auto& f : cur->files) {
      if (pass == 0 && f.status == 's') close_plain_file(f);
      if ((f.status == 'y' || f.status == 'v') && f.host == f.number && ((f.h.file_class == 1) == (pass == 1))) {
        int16_t e = CloseOlFile(f.number, 0);
        if (e && !first) first = e;
      }
    }
  free_engine_buffers(*cur);
  cur->started = false;
  if (cur->name == kDefaultInstance) {
    // The name is copied because unregistering destroys the Engine that holds it.
    std::string nm = cur->name;
    UnregisterInstance(nm.c_str());
  }
  uerr_cod = first;
  return first;
}

// ---------------------------------------------------------------- file numbers

int16_t AvailableFileNbr(int16_t count) {
  // Returns the lowest start of count consecutive free slots. Example: with 10 slots, 0-2 and 4
  // taken, a count of 2 gives 5. A count below 1 returns -1 with code 0. No such run gives 46.
  if (!cur || !cur->started) {
    uerr_cod = 47;
    return -1;
  }
  uerr_cod = 0;
  if (count < 1) return -1;
  for (int start = 0; start + count - 1 < cur->nfiles; ++start) {
    bool ok = true;
    for (int i = start; i < start + count && ok; ++i) ok = cur->files[i].status == 'n';
    if (ok) return static_cast<int16_t>(start);
  }
  uerr_cod = 46;
  return -1;
}

int16_t AvailablePairBelow(int16_t limit) {
  if (!cur || !cur->started) {
    uerr_cod = 47;
    return -1;
  }
  uerr_cod = 0;
  // Searches downward for the highest free pair n, n+1 below min(limit, nfiles). Example: a limit
  // of 6 tries slots 4 and 5 first. When no pair is free it returns -1 with code 0.
  for (int n = std::min<int>(limit, cur->nfiles) - 2; n >= 0; --n)
    if (cur->files[n].status == 'n' && cur->files[n + 1].status == 'n') return static_cast<int16_t>(n);
  return -1;
}

// ---------------------------------------------------------------- create

static void base_header(Header& h) {
  // Every field starts at zero except the format and the constant bytes set below.
  std::memset(&h, 0, sizeof h);
  h.format = kFormat;
  h.c61 = 2;
  h.c62 = 4;
  h.c63 = 4;
  h.c96 = 255;
}

// Writes area bytes of 0xFF from offset 0, then the header at hdr_pos. With split_write, bytes
// 0-11 and 12-127 go in two writes, and the second is skipped if the first fails. The caller's
// code is restored only on success.
static int16_t fill_area_and_write(Fcb& f, int32_t area, bool split_write) {
  std::vector<uint8_t> ff(static_cast<size_t>(area), 0xFF);
  int16_t saved = uerr_cod;
  uerr_cod = 0;
  os_write(f.fd, 0, ff.data(), area, f.name.c_str());
  if (uerr_cod) return uerr_cod;
  const uint8_t* img = reinterpret_cast<const uint8_t*>(&f.h);
  ++f.h.write_count;
  if (split_write) {
    os_write(f.fd, f.hdr_pos, img, 12, f.name.c_str());
    if (!uerr_cod) os_write(f.fd, f.hdr_pos + 12, img + 12, 116, f.name.c_str());
  } else {
    os_write(f.fd, f.hdr_pos, img, 128, f.name.c_str());
  }
  if (uerr_cod) return uerr_cod;
  uerr_cod = saved;
  return 0;
}

static void count_open(int numbers) {
  ++cur->open_files;
  cur->open_numbers += numbers;
}

int16_t CreateDataFile(int16_t file, const char* name, uint16_t record_length, uint16_t extension, uint16_t mode) {
  uerr_cod = 0;
  if (!cur || !cur->started) return fail(47);
  // Clears bits 0x0001 and 0x0008 of the requested mode before any test.
  mode &= 0x7FF6;
  if (mode & (OL_SPECIAL10 | OL_SPECIAL200)) return fail(53);
  Fcb* fp = file_slot(file);
  if (!fp) return uerr_cod;
  if (fp->status != 'n') return fail(46);
  if (!name || !*name) return fail(130);
  Fcb& f = *fp;
  Header h;
  base_header(h);
  bool variable = (mode & OL_VARIABLE) != 0;
  if (variable) {
    // Variable files use nodes of at most 4 sectors. Example: an engine with 8 sectors gives
    // 512-byte nodes here. The key length 12 and duplicate flag 1 are the values check_geometry
    // demands of a variable file.
    int32_t ns = 128 * std::min<int32_t>(cur->sectors, 4);
    if ((ns - 18) / 16 < 3) return fail(20);
    h.node_size = static_cast<uint16_t>(ns);
    space_index_capacities(h, ns);
    h.node_reuse = 2;
    h.file_type = OL_TYPE_VARIABLE;
    h.key_len = 12;
  } else {
    // The same minimum record length of 5 that check_geometry demands on open.
    if (record_length < 5) return fail(21);
    h.file_type = OL_TYPE_FIXED;
  }
  h.rec_len = record_length;
  h.mode = mode;
  h.perm_bits = mode & 0x06F4;
  h.marker = 15;
  // With OL_SPECIAL20, an extension of 0 becomes 0x4000. Without it, 0 means no extension steps in
  // grow_file.
  h.ext_size = (extension == 0 && (mode & OL_SPECIAL20)) ? 0x4000 : extension;
  h.pad_byte = 0;
  h.key_type = 0;
  h.dup_flag = 1;
  int32_t area = header_area(h, 0);
  // Both ends sit on the last header byte, so the first grow_file starts at area.
  h.logical_end = h.phys_end = area - 1;
  budget_handles(-1);
  int fd = os_create(name);
  if (fd < 0) return fail(17);
  // The slot is touched only after the create succeeded, so a failed create leaves it free.
  reset_fcb(f);
  f.h = h;
  f.name.assign(name, strnlen(name, 254));
  f.fd = fd;
  f.hdr_pos = 0;
  f.status = 'y';
  f.open_mode = mode;
  f.cur_key.assign(variable ? 12 : 0, 0);
  fcb_touch(f);
  int16_t e = fill_area_and_write(f, area, variable);
  // A failed first write removes the half-made file and frees the slot again.
  if (e) {
    os_close(fd);
    ::unlink(f.name.c_str());
    reset_fcb(f);
    return fail(e);
  }
  count_open(1);
  return 0;
}

int16_t CreateIndexFile(int16_t file, const char* name, int16_t key_length, int16_t key_type, int16_t duplicates,
                        int16_t members, uint16_t extension, uint16_t mode) {
  uerr_cod = 0;
  if (!cur || !cur->started) return fail(47);
  // Reserves file through file+members. Example: file 4 with 2 members needs slots 4, 5 and 6 free
  // and 6 below nfiles. Members must number 0-31.
  if (members < 0 || members > 31) return fail(23);
  if (file < 0 || file + members >= cur->nfiles) return fail(22);
  mode &= 0x7FF6;
  if (mode & (OL_SPECIAL10 | OL_SPECIAL200 | OL_VARIABLE)) return fail(53);
  for (int i = file; i <= file + members; ++i)
    if (cur->files[i].status != 'n') return fail(46);
  if (!name || !*name) return fail(130);
  Header h;
  base_header(h);
  h.node_size = static_cast<uint16_t>(cur->node_size);
  h.file_type = OL_TYPE_INDEX;
  h.key_len = key_length;
  h.key_type = static_cast<uint8_t>(key_type & 0xFF);
  h.dup_flag = duplicates ? 1 : 0;
  // Capacities are computed with the full key_type. Only then is bit 0x10 moved into node_reuse
  // and everything but bits 0x04 and 0x08 masked off.
  int16_t e = index_capacities(h, cur->node_size);
  if (e) return fail(e);
  h.node_reuse = (key_type & 0x10) ? 1 : 0;
  h.key_type = static_cast<uint8_t>(key_type & 0x0C);
  h.pad_byte = 32;
  h.marker = 8;
  h.members = members;
  h.mode = mode;
  h.perm_bits = mode & 0x06F4;
  h.ext_size = extension;
  // With OL_SPECIAL20, an extension no larger than a node becomes 8 nodes. Example: 512-byte nodes
  // give 4096, but a result over 0xFFFF falls back to one node.
  if ((mode & OL_SPECIAL20) && extension <= h.node_size) {
    int32_t x = 8 * h.node_size;
    h.ext_size = static_cast<uint16_t>(x > 0xFFFF ? h.node_size : x);
  }
  int32_t area = header_area(h, members);
  h.logical_end = h.phys_end = area - 1;
  budget_handles(-1);
  int fd = os_create(name);
  if (fd < 0) return fail(16);
  Fcb& f = cur->files[file];
  reset_fcb(f);
  f.h = h;
  f.name.assign(name, strnlen(name, 254));
  f.fd = fd;
  f.status = 'y';
  f.open_mode = mode;
  f.cur_key.assign(static_cast<size_t>(key_length), 0);
  fcb_touch(f);
  e = fill_area_and_write(f, area, true);
  if (e) {
    os_close(fd);
    ::unlink(f.name.c_str());
    reset_fcb(f);
    return fail(e);
  }
  // Member slots are reserved ('m') and point at the host. They get no header until
  // CreateIndexMember defines them.
  for (int j = 1; j <= members; ++j) {
    Fcb& m = cur->files[file + j];
    reset_fcb(m);
    m.host = file;
    m.status = 'm';
    m.reserved_member = true;
    m.name = f.name;
    m.open_mode = mode;
  }
  count_open(1 + members);
  return 0;
}

// Defines a reserved member: it starts from the host header, takes its own key fields, and places
// its header at member * 128 (member 3 at byte 384) inside the area header_area reserved. The
// header is then written without the ends through mark_changed, write_header and finish_change.
int16_t CreateIndexMember(int16_t host, int16_t member, int16_t key_length, int16_t key_type, int16_t duplicates) {
  uerr_cod = 0;
  Fcb* hp = open_file(host);
  if (!hp) return uerr_cod;
  Fcb& H = *hp;
  if (H.h.file_type != OL_TYPE_INDEX || H.host != H.number) return fail(48);
  if (member < 1 || member > H.h.members) return fail(23);
  Fcb& m = cur->files[host + member];
  if (m.status != 'm' || m.host != host) return fail(46);
  Header h = H.h;
  h.key_len = key_length;
  h.key_type = static_cast<uint8_t>(key_type & 0xFF);
  h.dup_flag = duplicates ? 1 : 0;
  int16_t e = index_capacities(h, H.h.node_size);
  if (e) return fail(e);
  h.node_reuse = (key_type & 0x10) ? 1 : 0;
  h.key_type = static_cast<uint8_t>(key_type & 0x0C);
  h.members = 0;
  h.member_no = member;
  h.hdr_pos = member * 128;
  h.root = 0;
  h.count = 0;
  h.first_leaf = 0;
  h.serial = 0;
  h.update_flag = 0;
  h.write_count = 0;
  // Bytes 0-11 of a member header are never used; the host keeps the ends and the chain.
  h.phys_end = h.release_head = h.logical_end = -1;
  m.h = h;
  m.hdr_pos = member * 128;
  m.status = 'y';
  m.reserved_member = false;
  m.defined_member = true;
  m.cur_key.assign(static_cast<size_t>(key_length), 0);
  e = mark_changed(m);
  if (!e) e = write_header(m, false);
  if (!e) e = finish_change(m);
  return e ? fail(e) : 0;
}

// ---------------------------------------------------------------- open

// Every geometry field a later operation relies on is checked here, so that damaged
// headers are refused at open instead of dividing by zero or reading out of bounds.
static int16_t check_geometry(const Header& h, int32_t engine_node_size, int32_t members) {
  switch (h.file_type) {
    case OL_TYPE_FIXED:
      if (h.rec_len < 5) return 21;
      break;
    case OL_TYPE_VARIABLE:
    case OL_TYPE_INDEX: {
      int32_t ns = h.node_size;
      if (ns < 128 || ns % 128 != 0 || ns > engine_node_size) return 40;
      if (h.file_type == OL_TYPE_VARIABLE && (h.key_len != 12 || h.dup_flag != 1 || h.key_type != 0)) return 13;
      if (h.key_len < 1) return 45;
      if (h.dup_flag > 1) return 13;
      if (h.dup_flag == 1 && h.key_len <= 4) return 45;
      // Example: key_len 10 with key_type 0x0C gives two extra bytes, so an entry takes 16. A
      // 512-byte node then needs nonleaf_area 494, and 494/16 = 30 entries meets the minimum of 3.
      int32_t ncomp = ((h.key_type & 4) ? 1 : 0) + ((h.key_type & 8) ? 1 : 0);
      int32_t maxe = h.key_len + ncomp + 4;
      if (h.nonleaf_area != ns - 18) return 20;
      if (h.leaf_cap < maxe || 18 + h.leaf_cap + h.key_len > ns) return 20;
      if (h.leaf_entries < 1 || h.leaf_entries > ns / 4) return 20;
      if ((ns - 18) / maxe < 3) return 20;
      break;
    }
    default:
      return 13;
  }
  int32_t area = header_area(h, members);
  // Ends must cover the header area, and the physical end may not fall short of the logical end.
  if (h.logical_end < area - 1 || h.phys_end < h.logical_end) return 13;
  if (h.file_type != OL_TYPE_FIXED) {
    if (h.release_head < 0 || h.release_head > h.logical_end || h.root < 0 || h.root > h.logical_end) return 13;
  } else if (h.release_head < 0 || h.release_head > h.logical_end) {
    return 13;
  }
  if (h.count < 0) return 13;
  return 0;
}

static int16_t check_member_header(const Header& m, const Header& host, int32_t j, int32_t ns_engine) {
  if (m.key_type & 3) return 52;
  if (m.format != kFormat) return 43;
  if (m.member_no != j || m.hdr_pos != j * 128 || m.file_type != OL_TYPE_INDEX) return 23;
  if (m.node_size != host.node_size) return 40;
  // The member's own -1 ends would fail the range checks, so the host's ends and release head are
  // put in before the geometry check.
  Header g = m;
  g.logical_end = host.logical_end;
  g.phys_end = host.phys_end;
  g.release_head = host.release_head;
  int16_t e = check_geometry(g, ns_engine, host.members);
  if (e) return e;
  if (m.key_len >= 256) return 45;
  return 0;
}

// Reads and checks the 128-byte header and every member header before taking any slot. On any
// error the descriptor is closed and no slot has changed. The first failing test in the chain sets
// the code.
int16_t OpenOlFile(int16_t file, const char* name, uint16_t mode) {
  uerr_cod = 0;
  Fcb* fp = file_slot(file);
  if (!fp) return uerr_cod;
  if (fp->status != 'n') return fail(46);
  if (!name || !*name) return fail(130);
  // A read-only open is never treated as shared.
  if ((mode & OL_SHARED) && (mode & OL_READONLY)) mode &= static_cast<uint16_t>(~OL_SHARED);
  if (mode & OL_PERMANENT_ALIAS) mode |= OL_PERMANENT;
  budget_handles(-1);
  int fd = os_open(name, mode);
  if (fd < 0) return fail(12);
  Header h;
  int16_t saved = uerr_cod;
  uerr_cod = 0;
  // The caller's code is set aside so that a failed read shows only as 13.
  int32_t got = os_read(fd, 0, &h, 128, name);
  int16_t e = 0;
  if (got != 128) e = 13;
  uerr_cod = saved;
  int32_t k = 0;
  if (!e) {
    if ((h.flag_word != -1 && (h.flag_word & 1)) && !(mode & (OL_NO_MIRROR | OL_READONLY))) e = 550;
    else if (h.file_type > 2 || h.file_class > 6 || (h.file_type != OL_TYPE_INDEX && h.members != 0)) e = 13;
    else if (h.file_type != OL_TYPE_FIXED && h.node_size > cur->node_size) e = 40;
    else if ((mode & OL_VARIABLE) && h.file_type != OL_TYPE_VARIABLE) e = 48;
    else if (h.format != kFormat) e = 43;
    else if (h.key_len >= 256) e = 45;
    else if (h.update_flag == 'c') e = 15;
    else if (h.members < 0 || h.members >= 32 || h.member_no != 0 || h.hdr_pos != 0) e = 23;
    else if ((h.perm_bits & (OL_SPECIAL10 | OL_SPECIAL20)) && !(mode & OL_READONLY)) e = 53;
    else if (h.key_type & 3) e = 52;
    else if (h.file_type == OL_TYPE_INDEX && h.marker != 8) e = 13;
    else e = check_geometry(h, cur->node_size, h.members);
  }
  if (!e) {
    k = h.members;
    if (file + k >= cur->nfiles) e = 165;
    for (int j = 1; !e && j <= k; ++j)
      if (cur->files[file + j].status != 'n') e = 46;
  }
  std::vector<Header> mh(static_cast<size_t>(k));
  std::vector<bool> defined(static_cast<size_t>(k), false);
  for (int j = 1; !e && j <= k; ++j) {
    uerr_cod = 0;
    if (os_read(fd, j * 128, &mh[j - 1], 128, name) != 128) e = 13;
    uerr_cod = saved;
    if (e) break;
    const Header& m = mh[j - 1];
    bool blank = true;
    // A member whose bytes 12-127 are all 0xFF was reserved and never defined. It is reopened as
    // reserved, not checked.
    for (int b = 12; b < 128 && blank; ++b) blank = reinterpret_cast<const uint8_t*>(&m)[b] == 0xFF;
    if (blank) continue;  // reserved, never defined
    e = check_member_header(m, h, j, cur->node_size);
    defined[j - 1] = true;
  }
  if (e) {
    os_close(fd);
    return fail(e);
  }
  Fcb& f = cur->files[file];
  reset_fcb(f);
  f.name.assign(name, strnlen(name, 254));
  f.fd = fd;
  f.h = h;
  // on_disk starts as the header just read, fully known, so the first finish_change can skip an
  // unchanged header.
  f.on_disk = h;
  f.on_disk_from = 0;
  f.hdr_pos = 0;
  f.open_mode = mode;
  f.cur_key.assign(static_cast<size_t>(std::max<int16_t>(h.key_len, 0)), 0);
  f.status = 'y';
  // A file left with a nonzero update flag is refused with 14. Unless the open is read-only, 'R'
  // is first written into bytes 12-127; any error from that write is not reported.
  if (h.update_flag != 0 && !(mode & OL_ACCEPT_UPDATED)) {
    // Refused: remember the refusal in the file itself, unless it is opened read-only.
    f.h.update_flag = 'R';
    if (!(mode & OL_READONLY)) {
      ++f.h.write_count;
      uerr_cod = 0;
      os_write(fd, 12, reinterpret_cast<uint8_t*>(&f.h) + 12, 116, name);
    }
    os_close(fd);
    reset_fcb(f);
    return fail(14);
  }
  // A flag word of -1 is taken as 0 before its bits are tested.
  if (f.h.flag_word == -1) f.h.flag_word = 0;
  if (!(mode & OL_READONLY) && (f.h.flag_word & 1)) {
    status_log_fmt(-199, "Following file is opened without mirror ...");
    status_log_fmt(-199, "%s", f.name.c_str());
    f.h.flag_word &= ~1;
  }
  // The effective mode is the requested mode without bits 0x30, plus the permanent bits stored in
  // the header. OL_SPECIAL10 turns write-through off. Shared and read-only always come from the
  // request.
  uint16_t eff = static_cast<uint16_t>((mode & 0x7FCF) | h.perm_bits);
  if (eff & OL_SPECIAL10) eff &= static_cast<uint16_t>(~OL_WRITETHROUGH);
  f.open_mode = static_cast<uint16_t>(eff | (mode & (OL_SHARED | OL_READONLY)));
  fcb_touch(f);
  for (int j = 1; j <= k; ++j) {
    Fcb& m = cur->files[file + j];
    reset_fcb(m);
    m.host = file;
    m.name = f.name;
    m.open_mode = f.open_mode;
    if (defined[j - 1]) {
      m.h = mh[j - 1];
      m.on_disk = m.h;
      m.on_disk_from = 0;
      m.hdr_pos = j * 128;
      m.cur_key.assign(static_cast<size_t>(m.h.key_len), 0);
      m.status = 'y';
      m.defined_member = true;
    } else {
      m.status = 'm';
      m.reserved_member = true;
    }
  }
  // The stored mode is rewritten when the effective mode differs from it, unless the open is
  // read-only or permanent. A failed write closes the whole file again.
  if (eff != h.mode && !(eff & (OL_READONLY | OL_PERMANENT))) {
    f.h.mode = eff;
    int16_t we = write_header(f, false);
    if (we) {
      CloseOlFile(file, 0);
      return fail(we);
    }
  }
  count_open(1 + k);
  uerr_cod = 0;
  return 0;
}

// ---------------------------------------------------------------- close and delete

int16_t CloseOlFile(int16_t file, uint16_t mode) {
  uerr_cod = 0;
  Fcb* fp = file_slot(file);
  if (!fp) return uerr_cod;
  if (fp->status == 'n') return fail(26);
  if (fp->status == 's') return close_plain_file(*fp);
  if (fp->host != fp->number) return fail(23);
  Fcb& f = *fp;
  int16_t first = 0;
  if (f.status == 'v' && fcb_fd(f) < 0) first = 38;
  int k = f.h.file_type == OL_TYPE_INDEX ? f.h.members : 0;
  if (f.fd >= 0) {
    if (f.h.file_type != OL_TYPE_FIXED) {
      int16_t e = node_flush_file(file, true);
      if (e && !first) first = e;
    }
    if (f.h.file_type != OL_TYPE_INDEX) {
      int16_t e = page_flush_file(file, true);
      if (e && !first) first = e;
    }
    uint8_t flag = f.h.update_flag;
    // The ends go out whenever an update flag is set, or when a write-through file is still dirty.
    bool write_ends = flag != 0 || ((f.open_mode & OL_WRITETHROUGH) && f.hdr_dirty);
    // Flag 0xFF, set by the first change after open, is cleared and a close time is stamped, so
    // the next open sees a cleanly closed file.
    if (flag == 0xFF) {
      f.h.close_time = static_cast<int32_t>(std::time(nullptr));
      f.h.update_flag = 0;
    }
    if (write_ends && !(f.open_mode & OL_READONLY)) {
      int16_t e = write_header(f, true);
      if (e && !first) first = e;
      for (int j = 1; j <= k; ++j) {
        Fcb& m = cur->files[file + j];
        if (m.status == 'y' && m.defined_member) {
          e = write_header(m, false);
          if (e && !first) first = e;
        }
      }
    }
  } else {
    node_drop_file(file);
    page_drop_file(file);
  }
  os_close(f.fd);
  f.fd = -1;
  // Members reserved but never defined are freed too: keeping them taken would lose
  // their file numbers for the rest of the run.
  for (int j = 0; j <= k; ++j) reset_fcb(cur->files[file + j]);
  if (cur->open_files > 0) --cur->open_files;
  cur->open_numbers = std::max(0, cur->open_numbers - (1 + k));
  uerr_cod = first;
  return first;
}

int16_t DeleteOlFile(int16_t file) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  if (fp->host != fp->number) return fail(23);
  if (fp->open_mode & (OL_SHARED | OL_READONLY)) return fail(56);
  // The name is copied because CloseOlFile resets the slot. A delete error is returned before any
  // close error.
  std::string name = fp->name;
  int16_t e = CloseOlFile(file, 0);
  int16_t d = os_delete(name.c_str());
  if (d) return fail(d);
  return e ? fail(e) : 0;
}

// A file of -1 means every open host. Nodes and pages are written but kept, then a dirty header
// goes out with its ends. The first error is returned. A slot number that is free gives 26,
// checked after the loop.
int16_t FlushFile(int16_t file) {
  uerr_cod = 0;
  if (!cur || !cur->started) return fail(47);
  int16_t first = 0;
  for (auto& f : cur->files) {
    if (file != -1 && f.number != file) continue;
    if ((f.status != 'y' && f.status != 'v') || f.host != f.number) continue;
    int16_t e = 0;
    if (f.h.file_type != OL_TYPE_FIXED) e = node_flush_file(f.number, false);
    if (!e && f.h.file_type != OL_TYPE_INDEX) e = page_flush_file(f.number, false);
    if (!e && f.hdr_dirty && !(f.open_mode & OL_READONLY)) e = write_header(f, true);
    if (e && !first) first = e;
  }
  if (file != -1 && file >= 0 && file < cur->nfiles && cur->files[file].status == 'n') return fail(26);
  uerr_cod = first;
  return first;
}

// ---------------------------------------------------------------- accessors

int32_t GetFileInfo(int16_t file, int16_t kind) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return -1;
  const Header& h = fp->h;
  // Kinds 10 and 11 read the host, where the ends live. They return byte counts, e.g. a logical
  // end of 1023 gives 1024. Unknown kinds give 116 and -1.
  const Header& H = host_of(*fp).h;
  switch (kind) {
    case 0: return h.rec_len;
    case 1: return h.key_len;
    case 2: return h.file_type;
    case 3: return fp->open_mode;
    case 4: return record_layer_data_file(file);
    case 5: return h.key_type;
    case 6: return h.dup_flag;
    case 10: return H.logical_end + 1;
    case 11: return H.phys_end + 1;
    case 12: return h.node_size;
    case 13: return h.member_no;
    case 14: return h.pad_byte;
    case 15: return 0;
    case 16: return 32;
    case 21: return 4;
    case 20: return h.marker;
    default: uerr_cod = 116; return -1;
  }
}

int16_t GetFileName(int16_t file, char* buffer, int32_t size, int16_t flag) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  if (flag) return fail(116);
  if (!buffer) return fail(33);
  // The buffer must be longer than the name, leaving room for the terminating zero.
  if (size <= 0 || static_cast<size_t>(size) <= fp->name.size()) return fail(153);
  std::snprintf(buffer, static_cast<size_t>(size), "%s", fp->name.c_str());
  return 0;
}

int16_t PutHeaderValue(int16_t file, int16_t kind, int32_t value) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  Fcb& f = *fp;
  // Shared or read-only files are refused with 62 unless kind has bit 0x20. A read-only file is
  // then refused with 54 anyway. Kinds 17 and 18 write the same four bytes at offset 60. Each
  // change is written at once, without the ends.
  if ((f.open_mode & (OL_SHARED | OL_READONLY)) && !(kind & 0x20)) return fail(62);
  if (f.open_mode & OL_READONLY) return fail(54);
  switch (kind) {
    case 1: f.h.serial = value; break;
    case 2: f.h.close_time = value; break;
    case 3: f.h.count = value; break;
    case 4: f.h.res88 = value; break;
    case 17:
    case 18: std::memcpy(reinterpret_cast<uint8_t*>(&f.h) + 60, &value, 4); break;
    case 33:
      if (f.h.file_type == OL_TYPE_INDEX) return fail(48);
      if (value) f.h.flag_word |= 8; else f.h.flag_word &= ~8;
      break;
    default: return fail(116);
  }
  int16_t e = mark_changed(f);
  if (!e) e = write_header(f, false);
  return e ? fail(e) : 0;
}

int16_t SetFileMode(int16_t file, uint16_t mode) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return uerr_cod;
  // Works on the host even when given a member. The new mode goes into the host and each defined
  // member. The first failed write stops the call, leaving the headers before it already
  // rewritten.
  Fcb& f = host_of(*fp);
  if (f.open_mode & (OL_SHARED | OL_READONLY)) return fail(62);
  if (((mode & OL_VARIABLE) != 0) != (f.h.file_type == OL_TYPE_VARIABLE)) return fail(48);
  int k = f.h.file_type == OL_TYPE_INDEX ? f.h.members : 0;
  for (int j = 0; j <= k; ++j) {
    Fcb& m = cur->files[f.number + j];
    if (j > 0 && !m.defined_member) continue;
    m.h.mode = mode;
    int16_t e = write_header(m, false);
    if (e) return fail(e);
  }
  return 0;
}

int32_t SerialNumber(int16_t file) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return 0;
  Fcb& f = *fp;
  // Only with mode bit 0x80000 does a call raise the serial and persist it; otherwise the serial
  // is returned unchanged. A wrap to 0 gives 44 and returns 0.
  if (cur->mode_word & 0x80000) {
    if (mark_changed(f)) return 0;
    if (++f.h.serial == 0) {
      uerr_cod = 44;
      return 0;
    }
    finish_change(f);
  }
  return f.h.serial;
}

int32_t SetEngineMode(int32_t bits, int16_t action) {
  uerr_cod = 0;
  if (!cur) {
    uerr_cod = 516;
    return 0;
  }
  // Bits 0x04 and 0x20 must each come alone, with action 0-3, and action 1 on them becomes 2. Bit
  // 8 stores the action in aux. Example: mode_word 33 with bits 0x40 and action 1 gives (33 &
  // 0x106010) | 0x40 = 0x40.
  if (bits & 0x2E10) {
    uerr_cod = 116;
    return cur->mode_word;
  }
  if (bits & (0x04 | 0x20)) {
    if ((bits != 0x04 && bits != 0x20) || action < 0 || action > 3) {
      uerr_cod = 116;
      return cur->mode_word;
    }
    if (action == 1) action = 2;
  }
  if (bits & 8) {
    cur->aux = action;
    if (action) cur->mode_word |= bits; else cur->mode_word &= ~bits;
    return cur->mode_word;
  }
  switch (action) {
    case 0: cur->mode_word &= ~bits; break;
    case 1: cur->mode_word = (cur->mode_word & 0x106010) | bits; break;
    case 2: cur->mode_word |= bits; break;
    case 3: break;
    // Action 4 returns the stored aux value, not the mode word.
    case 4: return cur->aux;
    default: uerr_cod = 116; break;
  }
  return cur->mode_word;
}

int32_t ActiveRecordCount(int16_t file) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return 0;
  if (fp->h.file_type != OL_TYPE_FIXED) {
    uerr_cod = 48;
    return 0;
  }
  return fp->h.count;
}

int32_t KeyCount(int16_t file) {
  uerr_cod = 0;
  Fcb* fp = open_file(file);
  if (!fp) return 0;
  if (fp->h.file_type == OL_TYPE_FIXED) {
    uerr_cod = 48;
    return 0;
  }
  return fp->h.count;
}

void SetHandleLimit(int32_t limit) {
  // Limits below 1 are raised to 1, so at least one handle is always allowed.
  if (cur) cur->handle_limit = limit < 1 ? 1 : limit;
}

int32_t OpenHandleCount() { return cur ? cur->open_handles : 0; }

int16_t MakeTempName(char* buffer, int32_t size) {
  uerr_cod = 0;
  if (!buffer || size <= 0) return fail(153);
  // Without mode bit 0x80, a unique name comes from mkstemp. The file it made is removed and only
  // the name is returned.
  if (!cur || !(cur->mode_word & 0x80)) {
    char tmpl[] = "/tmp/olXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return fail(155);
    ::close(fd);
    ::unlink(tmpl);
    if (static_cast<size_t>(size) <= std::strlen(tmpl)) return fail(153);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", tmpl);
    return 0;
  }
  if (!cur->started) return fail(47);
  size_t dlen = strnlen(buffer, static_cast<size_t>(size));
  if (dlen > 254) dlen = 254;
  // The buffer holds a prefix of at most 254 characters and must leave room for 'T', 7 digits and
  // the terminator. Example: a size of 20 allows an 11-character prefix.
  if (static_cast<int32_t>(dlen) >= size - 8) return fail(153);
  std::string base(buffer, dlen);
  uint32_t v = static_cast<uint32_t>(std::time(nullptr));
  int clashes = 0;
  for (int guard = 0; guard < 1000; ++guard) {
    cur->temp_seed = cur->temp_seed * 11737u + 3731u;
    v += cur->temp_seed;
    char name[300];
    char digits[8];
    uint32_t w = v;
    // Seven hex digits, lowest nibble first. Example: 0x12345678 gives "8765432".
    for (int i = 0; i < 7; ++i) {
      digits[i] = "0123456789ABCDEF"[w & 15];
      w >>= 4;
    }
    digits[7] = 0;
    std::snprintf(name, sizeof name, "%sT%s", base.c_str(), digits);
    int16_t n = AvailableFileNbr(1);
    if (n < 0) return uerr_cod;
    // Each candidate name is proven free by creating a data file under it and deleting it again.
    // Code 19 retries, and up to 5 clashes on existing names are tolerated before giving up.
    int16_t e = CreateDataFile(n, name, 128, 0, 0x1800);
    if (e == 0) {
      DeleteOlFile(n);
      std::snprintf(buffer, static_cast<size_t>(size), "%s", name);
      uerr_cod = 0;
      return 0;
    }
    if (e == 17) {
      if (olsys_err != EEXIST) return fail(17);
      if (++clashes >= 5) return fail(17);
    } else if (e != 19) {
      return fail(e);
    }
  }
  return fail(17);
}
