/*
 * Reads VRML model files, named by path or already in memory, through the parser library, either
 * to list the textures a model uses or to build an engine clump from it. Both paths go through one
 * loader that picks the in-memory text over the path. Each frees the parser's tree and
 * interpolators before returning. Parser errors reach the log and the console only while the VRML
 * trace switch is on. A built clump gives up its root for its first child when it has one, and is
 * shrunk to a tenth when the glue attribute is set.
 */
#include "client/scene/modelfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Parser/aglib.h"
#include "Parser/vrml.h"  // AgSetLastError
#include "client/core/log.h"
#include "client/core/msg.h"
#include "client/scene/model.h"
#include "client/servers/attributes.h"

namespace {

// The names buffer is a fixed 1024 bytes, and each entry costs one length byte plus its name.
enum { kNamesCapacity = 1024, kMaxEntryName = 127 };

void free_outputs(AgGeometryNode* tree, AgInterpolatorData* interpolators) {
  if (tree) AgDeleteGeometryTree(tree);
  delete interpolators;
}

// A model file named by path, or its bytes already in memory (text not null).
struct source {
  const char* path;
  const char* text;
  size_t length;
};

// Bytes in memory win: a source made from the _text entry points carries its name only for
// messages.
int load(const source& from, int options, AgGeometryNode** tree, AgInterpolatorData** interpolators) {
  if (from.text) return AgLoadVrmlText(from.text, from.length, options, tree, interpolators);
  return AgLoadVrmlFile(from.path, options, tree, interpolators);
}

}  // namespace

// Nothing is reported when the parser left no error text. Folders are stripped from the name, so
// "models\\tree.wrl" or "models/tree.wrl" both give "tree.wrl".
void vrml_report_error(const char* path) {
  const char* text = AgGetLastError();
  if (!text || !text[0]) return;
  const char* name = path ? path : "";
  // The file name after the last folder separator of either kind.
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  if (!trace_switches[TRACE_VRML]) return;
  log_write("Error loading %s: %s", name, text);
  if (model_hook.console_print) msg_print_titled(model_hook.console_print, 2, 125, msg_arg(221, name, text), 1024);
}

namespace {

// Builds a malloc'd buffer the caller frees, made of a length byte followed by the name without
// its extension, with no terminators between entries. For example, "bark.jpg" and "leaf.png" give
// 4 "bark" 4 "leaf", and *length is 10. A failed load or allocation returns null with *length 0.
char* texture_names(const source& from, int* length) {
  if (length) *length = 0;
  // A null name fails even when text was given.
  if (!from.path) return nullptr;
  AgGeometryNode* tree = nullptr;
  AgInterpolatorData* interpolators = nullptr;
  if (load(from, AG_OPT_TEXTURES | AG_OPT_INTERPOLATORS, &tree, &interpolators) != 0) {
    vrml_report_error(from.path);
    free_outputs(tree, interpolators);
    return nullptr;
  }
  // The names array is freed on its own by AgFreeTextureNames, so the tree can go before the names
  // are copied.
  char** names = tree ? tree->CollectTextureNames() : nullptr;
  free_outputs(tree, interpolators);
  auto* out = static_cast<char*>(std::malloc(kNamesCapacity));
  if (!out) {
    AgFreeTextureNames(names);
    return nullptr;
  }
  out[0] = 0;
  int used = 0;
  for (char** p = names; p && *p; ++p) {
    size_t n = std::strlen(*p);
    const char* dot = std::strrchr(*p, '.');
    // Only the last extension is cut, so "a.b.jpg" is stored as "a.b".
    if (dot) n = static_cast<size_t>(dot - *p);
    // The header reads the length byte as signed: a longer name would break the header.
    if (n > kMaxEntryName) continue;
    // A name that does not fit ends the list and drops every later name, while an over-long name
    // is only skipped.
    if (used + 1 + static_cast<int>(n) > kNamesCapacity) break;
    out[used] = static_cast<char>(n);
    std::memcpy(out + used + 1, *p, n);
    used += 1 + static_cast<int>(n);
  }
  AgFreeTextureNames(names);
  if (length) *length = used;
  return out;
}

}  // namespace

// Returns the clump it was given in every case, scaled only when the glue attribute is set and a
// matrix could be made.
VxClump* vrml_scale(VxClump* clump) {
  if (!clump || !attribute_yes(ATTR_MODEL_GLUE)) return clump;
  // A matrix of our own per call: a kept one would not survive an engine restart.
  VxMatrix* scale = VxCreateMatrix();
  if (!scale) return clump;
  VxScaleMatrix(scale, 0.1f, 0.1f, 0.1f, VX_REPLACE);
  VxTransformClumpJoint(clump, scale, VX_REPLACE);
  VxDestroyMatrix(scale);
  return clump;
}

namespace {

VxClump* load_clump(const source& from, int textures) {
  if (!from.path) return nullptr;
  const char* path = from.path;
  AgGeometryNode* tree = nullptr;
  AgInterpolatorData* interpolators = nullptr;
  // The textures flag only decides whether textures are parsed. Interpolators are always asked for
  // and deleted unused.
  int options = textures ? AG_OPT_TEXTURES | AG_OPT_INTERPOLATORS : AG_OPT_INTERPOLATORS;
  if (load(from, options, &tree, &interpolators) != 0) {
    vrml_report_error(path);
    free_outputs(tree, interpolators);
    return nullptr;
  }
  delete interpolators;
  AgSetLastError("");  // a failed build leaves its own text
  VxClump* clump = tree ? tree->BuildClumps(nullptr, 0, 0) : nullptr;
  if (tree) AgDeleteGeometryTree(tree);
  // Since the error text was cleared before the build, an empty build reports only what the build
  // itself set.
  if (!clump) vrml_report_error(path);
  if (trace_switches[TRACE_VRML]) log_write("vrml_load_clump (%s): %s", path, clump ? "built" : "no geometry");
  if (!clump) return nullptr;
  // The root is destroyed and its first child is returned in its place.
  if (VxClump* part = VxGetFirstChildClump(clump)) {
    VxRemoveChildFromClump(part);
    VxDestroyClump(clump);
    clump = part;
  }
  return vrml_scale(clump);
}

}  // namespace

char* vrml_texture_names(const char* path, int* length) { return texture_names({path, nullptr, 0}, length); }

// Null text becomes empty input of length 0, so the parser still runs. A name is still needed.
char* vrml_texture_names_text(const char* text, size_t size, const char* name, int* length) {
  return texture_names({name, text ? text : "", text ? size : 0}, length);
}

VxClump* vrml_load_clump(const char* path, int textures) { return load_clump({path, nullptr, 0}, textures); }

VxClump* vrml_load_clump_text(const char* text, size_t size, const char* name, int textures) {
  return load_clump({name, text ? text : "", text ? size : 0}, textures);
}
