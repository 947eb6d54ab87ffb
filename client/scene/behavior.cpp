/*
 * Interprets object action texts, where a clause is a trigger word followed by commands joined by
 * commas, and clauses are separated by semicolons. Each entry point fills a run that copies the
 * text into its own work area. next and peek tokenise that copy, and run_commands maps each
 * command word to a do_ function that reads its own arguments and returns false when they are
 * malformed. In check mode, commands parse and start downloads rather than changing objects.
 * behavior_post keeps one heap copy in posted_text until behavior_update takes it, runs its first
 * command with no element, and frees it; modules outside are reached only through behavior_hook.
 */
#include "client/scene/behavior.h"

#include "client/cache/picture.h"
#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/scene/animate.h"
#include "client/scene/collide.h"
#include "client/scene/element.h"
#include "client/scene/self.h"
#include "client/scene/sound.h"
#include "client/servers/attributes.h"
#include "client/servers/history.h"
#include "client/servers/teleport.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

// Zero-initialised, so every hook is null until its module's init fills it, and commands that need
// a null hook do nothing.
behavior_hooks behavior_hook = {};

namespace {

// T_NONE stands for an unknown trigger word and for posted text; behavior_check sets the trigger
// anew for each clause it reads.
enum Trigger { T_NONE, T_CREATE, T_BUMP, T_ACTIVATE, T_ADONE };

enum TokenKind { TK_END, TK_WORD, TK_NUMBER, TK_PLUS, TK_MINUS, TK_COMMA, TK_SEMI };

// text holds the token's characters, cut to BEHAVIOR_TEXT_SIZE - 1; for the one-character tokens
// it holds that character.
struct token {
  TokenKind kind;
  double value;  // TK_NUMBER
  char text[BEHAVIOR_TEXT_SIZE];
};

// One run: its own work area, so that a command that leads to another run cannot disturb it.
struct run {
  // Null for a posted text, which is how commands tell the user's own command from an object's.
  element* e;
  // Always points into work, never into the caller's text.
  const char* pos;
  bool check;    // fetch only
  bool posted;   // the user's own command: no element, one command
  Trigger trigger;
  char work[BEHAVIOR_TEXT_SIZE];
};

enum Command {
  C_SOUND, C_NOISE, C_URL, C_TELEPORT, C_WARP, C_VISIBLE, C_SOLID, C_NAME,
  C_ANIMATE, C_FRAME, C_ASTART, C_ASTOP, C_SIGN, C_CURSOR, C_PICTURE, C_COUNT
};
// Indexed by Command: run_commands turns the index of the matching word straight into a Command,
// so the order must match the enum.
const char* const command_words[C_COUNT] = {
    "sound", "noise", "url",   "teleport", "warp",  "visible", "solid",  "name",
    "animate", "frame", "astart", "astop",  "sign", "cursor",  "picture",
};

// The one queued text, heap-owned here; behavior_post, behavior_update and behavior_reset each
// free it.
char* posted_text = nullptr;

bool trace() { return trace_switches[TRACE_GENERAL] != 0; }

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Commas and semicolons end a word even without a blank, so "noise a.wav,visible off" splits into
// "noise", "a.wav", ",", "visible", "off".
bool ends_word(char c) { return c == '\0' || c == ',' || c == ';' || is_blank(c); }

void load(run& r, const char* text, int length) {
  // Longer texts than the work area holds are cut: the tail is never seen.
  if (length < 0) length = 0;
  if (length > BEHAVIOR_TEXT_SIZE - 1) length = BEHAVIOR_TEXT_SIZE - 1;
  int n = 0;
  while (n < length && text && text[n]) ++n;
  if (n) std::memcpy(r.work, text, static_cast<size_t>(n));
  r.work[n] = '\0';
  r.pos = r.work;
}

void copy_text(token& t, const char* from, size_t n) {
  if (n > sizeof t.text - 1) n = sizeof t.text - 1;
  std::memcpy(t.text, from, n);
  t.text[n] = '\0';
}

// Length of a number at s, or 0 when the text there is no number: digits with at most one
// '.' that a digit follows; a second '.' or a '.' without a digit after it makes it a word.
size_t number_length(const char* s) {
  size_t i = 0;
  while (is_digit(s[i])) ++i;
  if (s[i] == '.') {
    // Worked cases: ".5" gives 2, "3." gives 0, and "3.5.1" gives 0, so the last two are read as
    // words.
    if (!is_digit(s[i + 1])) return 0;
    ++i;
    while (is_digit(s[i])) ++i;
    if (s[i] == '.') return 0;
  }
  return i;
}

token next(run& r, bool number) {
  token t;
  t.kind = TK_END;
  t.value = 0;
  t.text[0] = '\0';
  const char* s = r.pos;
  while (is_blank(*s)) ++s;
  if (*s == '\0') {
    r.pos = s;
    return t;
  }
  // A quoted string is always a word, even when it holds blanks, commas or digits; "" gives an
  // empty word, and an unclosed quote takes the rest of the text.
  if (*s == '"') {
    const char* end = std::strchr(s + 1, '"');
    size_t n = end ? static_cast<size_t>(end - (s + 1)) : std::strlen(s + 1);
    copy_text(t, s + 1, n);
    t.kind = TK_WORD;
    r.pos = end ? end + 1 : s + 1 + n;
    return t;
  }
  switch (*s) {
    case '+': t.kind = TK_PLUS; break;
    case '-': t.kind = TK_MINUS; break;
    case ',': t.kind = TK_COMMA; break;
    case ';': t.kind = TK_SEMI; break;
    default: break;
  }
  if (t.kind != TK_END) {
    t.text[0] = *s;
    t.text[1] = '\0';
    r.pos = s + 1;
    return t;
  }
  // Numbers are read only when the caller asks. Leading digits are taken even when letters follow,
  // so "10n" gives 10 and then the word "n". A sign is its own token, so "-5" reads as minus, then
  // 5.
  if (number && (is_digit(*s) || *s == '.')) {
    if (size_t n = number_length(s)) {
      copy_text(t, s, n);
      t.kind = TK_NUMBER;
      t.value = std::strtod(t.text, nullptr);
      r.pos = s + n;
      return t;
    }
  }
  // Anything else, including digits when numbers were not asked for, runs to the next blank,
  // comma, semicolon or end.
  size_t n = 0;
  while (!ends_word(s[n])) ++n;
  copy_text(t, s, n);
  t.kind = TK_WORD;
  r.pos = s + n;
  return t;
}

// Restores the position, so a following next with the same number flag returns this token.
token peek(run& r, bool number) {
  const char* saved = r.pos;
  token t = next(r, number);
  r.pos = saved;
  return t;
}

bool same(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool starts(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// -1 means the word is no boolean; do_mark and do_astart use this to tell a name from a flag.
int boolean_value(const char* word) {
  if (same(word, "on") || same(word, "true") || same(word, "yes")) return 1;
  if (same(word, "off") || same(word, "false") || same(word, "no")) return 0;
  return -1;
}

Trigger trigger_of(const char* word) {
  if (same(word, BEHAVIOR_CREATE)) return T_CREATE;
  if (same(word, BEHAVIOR_BUMP)) return T_BUMP;
  if (same(word, BEHAVIOR_ACTIVATE)) return T_ACTIVATE;
  if (same(word, BEHAVIOR_ADONE)) return T_ADONE;
  return T_NONE;
}

// A whole number within [low, high].
bool whole(const token& t, double low, double high, int* out) {
  // Fractions and values outside the range fail: 3.0 gives 3, while 2.5 and 0 against a low of 1
  // are refused.
  if (t.kind != TK_NUMBER || !(t.value >= low && t.value <= high) || t.value != std::floor(t.value))
    return false;
  *out = static_cast<int>(t.value);
  return true;
}

// The integer after "key=", clamped to the int range.
int key_integer(const char* value) {
  // strtoll reads only leading digits, so "tag=x" gives 0 and "tag=99999999999" gives INT_MAX.
  long long v = std::strtoll(value, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// The objects a command acts on: those of name with the owner of the run's element, or the
// element itself. A posted text has no element and so no targets. Collected first, so that
// acting on them cannot disturb the search.
std::vector<element*> targets(const run& r, const char* name) {
  std::vector<element*> out;
  if (!r.e) return out;
  if (!name) {
    out.push_back(r.e);
    return out;
  }
  // The search looks among the objects of the run element's owner only.
  element_start_search(name, element_owner(r.e));
  while (element* m = element_next_match()) out.push_back(m);
  return out;
}

// sound, noise
bool do_sound(run& r, bool effect) {
  token w = next(r, false);
  if (w.kind != TK_WORD) return false;
  // Check mode only downloads. noise plays the effect, and sound attaches a sound placed at the
  // element; a posted sound does nothing beyond parsing.
  if (r.check) {
    sound_download(w.text);
  } else if (effect) {
    sound_effect(w.text);
  } else if (r.e) {
    element_set_sound(r.e, sound_create(w.text, static_cast<float>(element_x(r.e)),
                                        static_cast<float>(element_y(r.e)),
                                        static_cast<float>(element_z(r.e))));
  }
  return true;
}

bool do_url(run& r) {
  token w = next(r, false);
  if (w.kind != TK_WORD) return false;
  if (r.check || !behavior_hook.web_navigate) return true;
  // Create and adone open the page with skip_teleport 1 and only while
  // attribute_yes(ATTR_URL_COMMAND) is false; any other trigger or a posted url opens with 0.
  if (r.trigger == T_CREATE || r.trigger == T_ADONE) {
    if (!attribute_yes(ATTR_URL_COMMAND)) behavior_hook.web_navigate(w.text, 1);
  } else {
    behavior_hook.web_navigate(w.text, 0);
  }
  return true;
}

// An optional number with an optional sign at the reading position. 0: none there;
// 1: read; -1: a sign without a number.
int signed_number(run& r, double* value, bool* has_sign) {
  token t = peek(r, true);
  if (t.kind == TK_NUMBER) {
    next(r, true);
    *value = t.value;
    *has_sign = false;
    return 1;
  }
  if (t.kind != TK_PLUS && t.kind != TK_MINUS) return 0;
  next(r, true);
  token n = next(r, true);
  if (n.kind != TK_NUMBER) return -1;
  *value = t.kind == TK_MINUS ? -n.value : n.value;
  *has_sign = true;
  return 1;
}

// teleport, warp
bool do_teleport(run& r, bool warp) {
  // Syntax: [world] then either a north/south number and an east/west number ("10n 5w"), or two
  // signed offsets from the own position ("+2 -3"); then an optional altitude number followed by a
  // word starting with 'a' ("1a"), and an optional yaw. The yaw must be signed exactly when the
  // position is relative: "1n 1w 90" or "+1 +1 +90".
  char world[BEHAVIOR_TEXT_SIZE] = "";
  bool have_world = false;
  token t = peek(r, true);
  // Only teleport takes a world; a warp that starts with a word fails in the position branch
  // below.
  if (!warp && t.kind == TK_WORD) {
    std::snprintf(world, sizeof world, "%s", t.text);
    have_world = true;
    next(r, true);
    t = peek(r, true);
  }
  // Defaults apply when a world name stands alone: its origin at height 0.1 and yaw 0.
  double x = 0, y = 0.1, z = 0, yaw = 0;
  bool relative = false;
  // A world name alone goes to that world's origin.
  bool position = !have_world || t.kind == TK_NUMBER || t.kind == TK_PLUS || t.kind == TK_MINUS;
  if (position) {
    t = next(r, true);
    if (t.kind == TK_NUMBER) {
      token d = next(r, false);
      if (d.kind != TK_WORD) return false;
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(d.text[0])));
      if (c == 'n') z = t.value;
      else if (c == 's') z = -t.value;
      else return false;
      token n = next(r, true);
      if (n.kind != TK_NUMBER) return false;
      d = next(r, false);
      if (d.kind != TK_WORD) return false;
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(d.text[0])));
      // East is negative x: "5e" gives x = -5, "5w" gives x = 5.
      if (c == 'w') x = n.value;
      else if (c == 'e') x = -n.value;
      else return false;
    } else if (t.kind == TK_PLUS || t.kind == TK_MINUS) {
      relative = true;
      token n = next(r, true);
      if (n.kind != TK_NUMBER) return false;
      double dz = t.kind == TK_MINUS ? -n.value : n.value;
      token s = next(r, true);
      if (s.kind != TK_PLUS && s.kind != TK_MINUS) return false;
      n = next(r, true);
      if (n.kind != TK_NUMBER) return false;
      double dx = s.kind == TK_MINUS ? -n.value : n.value;
      // Relative offsets add to the own position, and height and yaw start from the own values, so
      // "+2 -3" lands 2 north and 3 east of the own spot.
      z = self_get_z() + dz;
      x = self_get_x() + dx;
      y = self_get_y();
      yaw = self_get_yaw();
    } else {
      return false;
    }
    double v;
    bool sign;
    int got = signed_number(r, &v, &sign);
    if (got < 0) return false;
    if (got > 0) {
      token a = peek(r, false);
      // Only the first letter is tested, so "a" and "alt" both mark an altitude; a number without
      // such a word is taken as the yaw.
      if (a.kind == TK_WORD && (a.text[0] == 'a' || a.text[0] == 'A')) {
        next(r, false);
        y = relative ? y + v : v;
        got = signed_number(r, &v, &sign);
        if (got < 0) return false;
      }
      if (got > 0) {
        if (sign != relative) return false;
        yaw = relative ? yaw + v : v;
      }
    }
  }
  // Positions travel on as floats: a number too large for one is no position.
  for (double v : {x, y, z, yaw})
    if (!std::isfinite(static_cast<float>(v))) return false;
  // The person's own command runs to its end: words left over in it ("up the hill", the rest
  // of a world name) mean it was not understood, not that the world's centre was meant.
  if (r.posted) {
    TokenKind after = peek(r, false).kind;
    if (after != TK_END && after != TK_COMMA && after != TK_SEMI) return false;
  }
  // Check mode and the create and adone triggers parse only and never move.
  if (r.check || r.trigger == T_CREATE || r.trigger == T_ADONE) return true;
  // A teleport moves from a posted text, a bump or a click only.
  if (!warp && !r.posted && r.trigger != T_BUMP && r.trigger != T_ACTIVATE) return true;

  // A bump in progress is cancelled before the move.
  if (r.trigger == T_BUMP) bump_cancel();
  if (warp) sound_effect("warp1.wav");
  if (behavior_hook.pick_off) behavior_hook.pick_off();
  const char* name = have_world ? world : nullptr;
  if (warp) {
    double dx = x - self_get_x(), dz = z - self_get_z();
    // Only a glide of more than 10 units horizontally adds a history entry first.
    if (std::sqrt(dx * dx + dz * dz) > 10) history_add();
    self_glide_to(x, y, z, yaw);
  } else if (r.posted) {
    teleport(name, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
             static_cast<float>(yaw), 1);
  } else {
    teleport_keep_coordinates(name, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z),
                              static_cast<float>(yaw));
  }
  return true;
}

// visible, solid: [name] boolean
bool do_mark(run& r, bool solid) {
  token w = next(r, false);
  if (w.kind != TK_WORD) return false;
  char name[BEHAVIOR_TEXT_SIZE];
  bool named = false;
  int flag = boolean_value(w.text);
  // A first word that is no boolean is a name, and then a boolean must follow: "visible off" acts
  // on the element itself, "visible door off" on every "door" of the owner. A name that is itself
  // a boolean word cannot be given.
  if (flag < 0) {
    std::snprintf(name, sizeof name, "%s", w.text);
    named = true;
    w = next(r, false);
    if (w.kind != TK_WORD || (flag = boolean_value(w.text)) < 0) return false;
  }
  if (r.check) return true;
  for (element* e : targets(r, named ? name : nullptr)) {
    if (solid) element_set_solid(e, flag);
    else element_set_visible(e, flag);
  }
  return true;
}

bool do_name(run& r) {
  token w = next(r, false);
  if (w.kind != TK_WORD) return false;
  // A posted name has no element and so changes nothing.
  if (!r.check && r.e) element_set_name(r.e, w.text);
  return true;
}

bool do_animate(run& r) {
  // Syntax: [tag=N] [nomask] target base images frames delay [frame list]; the target "me" means
  // the element itself.
  token w = next(r, false);
  if (w.kind != TK_WORD) return false;
  int tag = 0;
  int masked = 1;
  if (starts(w.text, "tag=")) {
    tag = key_integer(w.text + 4);
    w = next(r, false);
    if (w.kind != TK_WORD) return false;
  }
  if (same(w.text, "nomask")) {
    masked = 0;
    w = next(r, false);
    if (w.kind != TK_WORD) return false;
  }
  char target[BEHAVIOR_TEXT_SIZE];
  std::snprintf(target, sizeof target, "%s", w.text);
  token base = next(r, false);
  if (base.kind != TK_WORD) return false;
  int images, frames, delay;
  if (!whole(next(r, true), 1, INT_MAX, &images)) return false;
  if (!whole(next(r, true), 1, INT_MAX, &frames)) return false;
  if (!whole(next(r, true), 0, INT_MAX, &delay)) return false;
  std::vector<int> list;
  for (int i = 0; i < frames; ++i) {
    token n = peek(r, true);
    if (n.kind != TK_NUMBER) {
      // The list may be left out only when images equals frames: "animate me door 3 3 100" has no
      // list, while "animate me door 3 5 100 1 2 3 2 1" needs all five numbers.
      if (i == 0 && images == frames) break;
      return false;
    }
    next(r, true);
    int image;
    // Image numbers outside 1 .. images are refused by the animation itself.
    if (!whole(n, 0, INT_MAX, &image)) return false;
    // Numbers in the list are 1-based and stored 0-based, so 0 becomes -1 here.
    list.push_back(image - 1);
  }
  const int* frame_list = list.empty() ? nullptr : list.data();
  if (r.check) {
    animation_preload(base.text, images, frames, frame_list, masked);
    return true;
  }
  bool me = same(target, "me");
  for (element* e : targets(r, me ? nullptr : target)) {
    // A failed create ends the loop, so later targets get no animation.
    if (!animation_create(base.text, images, frames, delay, tag, masked, frame_list, e)) break;
  }
  return true;
}

// [name] then the number or the signed step; returns false when malformed.
bool do_frame(run& r) {
  char name[BEHAVIOR_TEXT_SIZE];
  bool named = false;
  // "frame 3" sets frame 3, "frame +1" steps forward by 1 and "frame door -2" steps each door back
  // by 2; the step is the sign times the number.
  token t = next(r, true);
  if (t.kind == TK_WORD) {
    std::snprintf(name, sizeof name, "%s", t.text);
    named = true;
    t = next(r, true);
  }
  int n;
  int step = 0;
  if (t.kind == TK_PLUS || t.kind == TK_MINUS) {
    step = t.kind == TK_PLUS ? 1 : -1;
    t = next(r, true);
  }
  if (!whole(t, 0, INT_MAX, &n)) return false;
  if (r.check) return true;
  for (element* e : targets(r, named ? name : nullptr)) {
    animation* a = element_animation(e);
    if (step) animation_step(a, step * n);
    else animation_set_frame(a, n);
  }
  return true;
}

// astart [boolean] [name] [boolean]; astop [name]
bool do_astart(run& r, bool start) {
  char name[BEHAVIOR_TEXT_SIZE];
  bool named = false;
  int loop = 0;
  // The loop flag may come before or after the name, and a later one wins. For astart, a boolean
  // word is never taken as a name, so "astart on" loops the element itself; for astop, any word is
  // a name.
  token t = peek(r, false);
  if (start && t.kind == TK_WORD && boolean_value(t.text) >= 0) {
    loop = boolean_value(t.text);
    next(r, false);
    t = peek(r, false);
  }
  if (t.kind == TK_WORD && (!start || boolean_value(t.text) < 0)) {
    std::snprintf(name, sizeof name, "%s", t.text);
    named = true;
    next(r, false);
    t = peek(r, false);
  }
  if (start && t.kind == TK_WORD && boolean_value(t.text) >= 0) {
    loop = boolean_value(t.text);
    next(r, false);
  }
  if (r.check) return true;
  for (element* e : targets(r, named ? name : nullptr)) {
    animation* a = element_animation(e);
    if (start) {
      animation_set_loop(a, loop);
      animation_start(a);
    } else {
      animation_stop(a);
    }
  }
  return true;
}

// Words in any order: key=value pairs from keys, and one plain text. false on a repeat.
struct keyed_words {
  // Keys are prefixes matched case-insensitively, and each key and the plain text may appear at
  // most once.
  static constexpr int max_keys = 3;
  const char* keys[max_keys];
  int key_count;
  char values[max_keys][BEHAVIOR_TEXT_SIZE];
  bool have[max_keys];
  char text[BEHAVIOR_TEXT_SIZE];
  bool have_text;
};

bool read_keyed(run& r, keyed_words& k) {
  for (int i = 0; i < k.key_count; ++i) k.have[i] = false;
  k.have_text = false;
  k.text[0] = '\0';
  for (;;) {
    token t = peek(r, false);
    // Reading stops at the first token that is not a word (comma, semicolon or end) and succeeds;
    // a repeated key or a second plain text fails.
    if (t.kind != TK_WORD) return true;
    next(r, false);
    int key = -1;
    for (int i = 0; i < k.key_count && key < 0; ++i)
      if (starts(t.text, k.keys[i])) key = i;
    if (key >= 0) {
      if (k.have[key]) return false;
      k.have[key] = true;
      std::snprintf(k.values[key], sizeof k.values[key], "%s", t.text + std::strlen(k.keys[key]));
    } else {
      if (k.have_text) return false;
      k.have_text = true;
      std::snprintf(k.text, sizeof k.text, "%s", t.text);
    }
  }
}

bool do_sign(run& r) {
  keyed_words k;
  k.keys[0] = "color=";
  k.keys[1] = "bcolor=";
  k.keys[2] = "name=";
  k.key_count = 3;
  if (!read_keyed(r, k)) return false;
  if (r.check || !r.e || !behavior_hook.sign_create) return true;
  for (element* e : targets(r, k.have[2] ? k.values[2] : nullptr)) {
    // Without a plain text, each target shows its own description, or an empty text when it has
    // none: "sign color=red name=door" writes every door's description in red.
    const char* text = k.have_text ? k.text : element_description(e);
    behavior_hook.sign_create(element_model_instance(e), text ? text : "",
                              k.have[0] ? k.values[0] : nullptr, k.have[1] ? k.values[1] : nullptr);
  }
  return true;
}

bool do_cursor(run& r) {
  token w = next(r, false);
  int flag;
  if (w.kind != TK_WORD || (flag = boolean_value(w.text)) < 0) return false;
  // A create trigger only parses, as check mode does; on turns a mover mouse into the picker, and
  // off turns a picker off.
  if (r.check || r.trigger == T_CREATE) return true;
  if (flag) {
    if (behavior_hook.mouse_is_mover && behavior_hook.mouse_is_mover() && behavior_hook.mouse_as_picker)
      behavior_hook.mouse_as_picker();
  } else {
    if (behavior_hook.mouse_is_picker && behavior_hook.mouse_is_picker() && behavior_hook.pick_off)
      behavior_hook.pick_off();
  }
  return true;
}

bool do_picture(run& r) {
  keyed_words k;
  k.keys[0] = "name=";
  k.keys[1] = "update=";
  k.key_count = 2;
  if (!read_keyed(r, k)) return false;
  // update is in seconds and clamps to 0 .. INT_MAX / 1000, so "update=-5" gives 0.
  int update = k.have[1] ? key_integer(k.values[1]) : 0;
  if (update < 0) update = 0;
  // Seconds become milliseconds in an int further on.
  if (update > INT_MAX / 1000) update = INT_MAX / 1000;
  // Without a plain text, nothing is created.
  if (!k.have_text) return true;
  if (!r.check && r.e) {
    for (element* e : targets(r, k.have[0] ? k.values[0] : nullptr))
      picture_create(element_model_instance(e), k.text, update);
  } else if (r.trigger != T_CREATE) {
    picture_create(nullptr, k.text, update);
  }
  return true;
}

bool run_command(run& r, Command c) {
  switch (c) {
    case C_SOUND: return do_sound(r, false);
    case C_NOISE: return do_sound(r, true);
    case C_URL: return do_url(r);
    case C_TELEPORT: return do_teleport(r, false);
    case C_WARP: return do_teleport(r, true);
    case C_VISIBLE: return do_mark(r, false);
    case C_SOLID: return do_mark(r, true);
    case C_NAME: return do_name(r);
    case C_ANIMATE: return do_animate(r);
    case C_FRAME: return do_frame(r);
    case C_ASTART: return do_astart(r, true);
    case C_ASTOP: return do_astart(r, false);
    case C_SIGN: return do_sign(r);
    case C_CURSOR: return do_cursor(r);
    case C_PICTURE: return do_picture(r);
    default: return false;
  }
}

// The commands of one clause. true when they ran without error; *last is the token that
// ended the clause (end of text, ";" or any other).
bool run_commands(run& r, TokenKind* last) {
  *last = TK_END;
  for (;;) {
    token t = next(r, false);
    *last = t.kind;
    if (t.kind == TK_END) return true;
    if (t.kind != TK_WORD) return false;
    int c = 0;
    while (c < C_COUNT && !same(t.text, command_words[c])) ++c;
    if (c == C_COUNT) return false;
    if (!run_command(r, static_cast<Command>(c))) return false;
    // A posted text runs only its first command and reports success whatever follows it.
    if (r.posted) return true;
    t = next(r, false);
    *last = t.kind;
    // Any token other than a comma ends the clause and has been consumed. In "bump noise a.wav
    // visible off", the word "visible" ends the clause and is never run.
    if (t.kind != TK_COMMA) return true;
  }
}

// Skips to just past the next ";". false when the text ends first.
bool skip_clause(run& r) {
  for (;;) {
    token t = next(r, false);
    // Commas and words are passed over alike; only a semicolon or the end stops.
    if (t.kind == TK_SEMI) return true;
    if (t.kind == TK_END) return false;
  }
}

// The old form "sound:<name>": the name after the first ':' of the first word, or null.
const char* old_sound(const token& first) {
  if (first.kind != TK_WORD || !starts(first.text, "sound:")) return nullptr;
  // strchr cannot fail here, since starts found "sound:"; "sound:" with nothing after it gives
  // null.
  const char* name = std::strchr(first.text, ':') + 1;
  return *name ? name : nullptr;
}

bool start(run& r, element* e, bool check, Trigger trigger) {
  // Every field is set before the element is tested, so the run is in a known state even when
  // false is returned.
  r.e = e;
  r.check = check;
  r.posted = false;
  r.trigger = trigger;
  r.work[0] = '\0';
  r.pos = r.work;
  if (!e || !element_action(e)) return false;
  load(r, element_action(e), element_action_length(e));
  return true;
}

}  // namespace

int behavior_trigger(element* e, const char* trigger) {
  // Compared with the trigger text itself, not through trigger_of, so a clause headed by an
  // unknown trigger word still runs when it is asked for.
  if (trace()) log_write("behavior_trigger (%s)", trigger ? trigger : "");
  if (!trigger) return 0;
  run r;
  if (!start(r, e, false, trigger_of(trigger))) return 0;
  token first = peek(r, false);
  // An empty text, or one that starts with a sign, comma or semicolon, gives 0.
  if (first.kind != TK_WORD) return 0;
  if (r.trigger == T_CREATE) {
    // The old "sound:<name>" form attaches its sound on create, then the text is still scanned for
    // a create clause.
    if (const char* name = old_sound(first)) {
      element_set_sound(e, sound_create(name, static_cast<float>(element_x(e)),
                                        static_cast<float>(element_y(e)),
                                        static_cast<float>(element_z(e))));
    }
  }
  for (;;) {
    token t = next(r, false);
    if (t.kind == TK_END) return 1;
    if (t.kind == TK_SEMI) continue;
    if (t.kind == TK_WORD && same(t.text, trigger)) {
      TokenKind last;
      return run_commands(r, &last) ? 1 : 0;
    }
    // A clause for another trigger is skipped to just past its semicolon; if the text ends first,
    // the call returns 0.
    if (!skip_clause(r)) return 0;
  }
}

int behavior_check(element* e) {
  if (trace()) log_write("behavior_check");
  run r;
  if (!start(r, e, true, T_NONE)) return 0;
  token first = peek(r, false);
  // The old form is downloaded and ends the check without reading any further.
  if (const char* name = old_sound(first)) {
    sound_download(name);
    return 1;
  }
  for (;;) {
    token t = next(r, false);
    if (t.kind == TK_END) return 1;
    if (t.kind == TK_SEMI) continue;
    if (t.kind != TK_WORD) return 0;
    // Each clause's own trigger reaches its commands, so create-only and adone-only rules in
    // do_url, do_cursor and do_picture hold in check mode too.
    r.trigger = trigger_of(t.text);
    if (r.trigger == T_NONE) return 0;
    TokenKind last;
    if (!run_commands(r, &last)) return 0;
    if (last == TK_END) return 1;
    // A clause ended by anything but a semicolon is skipped to the next one; when there is none,
    // the rest goes unchecked and 1 is returned.
    if (last != TK_SEMI && !skip_clause(r)) return 1;
  }
}

void behavior_post(const char* text) {
  if (trace()) log_write("behavior_post (%s)", text ? text : "");
  std::free(posted_text);
  posted_text = nullptr;
  if (!text) return;
  // At most 255 characters are kept; a null text only drops what was queued, and a failed
  // allocation leaves nothing queued.
  size_t n = strnlen(text, BEHAVIOR_TEXT_SIZE - 1);
  posted_text = static_cast<char*>(std::malloc(n + 1));
  if (!posted_text) return;
  std::memcpy(posted_text, text, n);
  posted_text[n] = '\0';
}

void behavior_update() {
  if (trace_frames()) log_write("behavior_update");
  if (!posted_text) return;
  // The text is taken before running, so a text posted while the command runs stays queued for the
  // next update and is not the one freed below.
  char* text = posted_text;
  posted_text = nullptr;
  run r;
  r.e = nullptr;
  r.check = false;
  r.posted = true;
  r.trigger = T_NONE;
  load(r, text, static_cast<int>(std::strlen(text)));
  TokenKind last;
  // An object's text that cannot be read does nothing quietly; the person's own command (a
  // place typed in the Teleport dialog, a remembered teleport) is not left without a word.
  if (!run_commands(r, &last) && behavior_hook.console_print)
    behavior_hook.console_print(3, msg_arg(BEHAVIOR_UNREAD_MSG, static_cast<const char*>(text)));
  std::free(text);
}

void behavior_reset() {
  std::free(posted_text);
  posted_text = nullptr;
}
