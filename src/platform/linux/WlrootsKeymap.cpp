/*
 * Keeps a table of two keysyms per xkb keycode and renders it as keymap text. us() fills the table
 * from the compiled US layout and marks the keys without symbols as spare; find() searches it, and
 * borrow() writes a missing keysym into a spare key. text() renders the table as it stands, so
 * text taken before a borrow() lacks the new key and has to be rendered and sent again.
 */
#include "platform/linux/WlrootsKeymap.h"

#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <sstream>

namespace tessline::platform::desktop {
namespace {

std::string nameOf(std::uint32_t keysym) {
  char name[64];
  if (xkb_keysym_get_name(keysym, name, sizeof name) < 0) return "NoSymbol";
  return name;
}

// The real modifier a modifier keysym sets, as the US layout's compatibility rules have them.
const char* modifierOf(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return "Shift";
    case XKB_KEY_Caps_Lock: return "Lock";
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return "Control";
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L: return "Mod1";
    case XKB_KEY_Num_Lock: return "Mod2";
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R: return "Mod4";
    case XKB_KEY_ISO_Level3_Shift: return "Mod5";
    default: return nullptr;
  }
}

}  // namespace

Result<WlrootsKeymap> WlrootsKeymap::us() {
  // Keeps the XKB default variables in the environment from changing which layout is loaded.
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                     &xkb_context_unref);
  if (!context) return Error{"Cannot load the keyboard layouts."};
  const xkb_rule_names names = {.rules = "evdev", .model = "pc105", .layout = "us", .variant = "", .options = ""};
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
      xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
  if (!keymap) return Error{"Cannot load the US keyboard layout."};
  WlrootsKeymap result;
  for (std::uint32_t code = kFirst; code <= kLast; ++code) {
    Key& key = result.keys_[code];
    for (xkb_level_index_t level = 0; level < 2; ++level) {
      const xkb_keysym_t* syms = nullptr;
      if (xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &syms) > 0) key.levels[level] = syms[0];
    }
    // A second level that repeats the first is dropped, so text() renders such a key with one
    // level.
    if (key.levels[1] == key.levels[0]) key.levels[1] = 0;
    // Settled once here: a borrowed key stays spare, which lets a later borrow() take it over.
    key.spare = key.levels[0] == 0 && key.levels[1] == 0;
  }
  return result;
}

std::optional<WlrootsKeymap::Stroke> WlrootsKeymap::find(std::uint32_t keysym) const {
  // 0 marks an empty level, so searching for it would match a key without symbols.
  if (keysym == 0) return std::nullopt;
  // The plain level first, on any key, so that "1" is the digit key rather than Shift+keypad.
  for (int level = 0; level < 2; ++level) {
    for (std::uint32_t code = kFirst; code <= kLast; ++code) {
      // "A" is on the shifted level of keycode 38, which gives Stroke{30, true}.
      if (keys_[code].levels[level] == keysym) return Stroke{code - 8, level == 1};
    }
  }
  return std::nullopt;
}

std::optional<WlrootsKeymap::Stroke> WlrootsKeymap::borrow(std::uint32_t keysym) {
  if (keysym == 0) return std::nullopt;
  Key* chosen = nullptr;
  std::uint32_t chosenCode = 0;
  for (std::uint32_t code = kFirst; code <= kLast; ++code) {
    Key& key = keys_[code];
    if (!key.spare) continue;
    if (key.levels[0] == keysym) {
      chosen = &key;
      chosenCode = code;
      break;
    }
    // Keys never borrowed hold 0 and go first, the lowest code among equals. With ages 1, 2 and 0
    // the third is taken and becomes 3; the next borrow takes the one with 1. find() does not
    // renew an age.
    if (!chosen || key.borrowedAt < chosen->borrowedAt) {
      chosen = &key;
      chosenCode = code;
    }
  }
  if (!chosen) return std::nullopt;
  // The keysym that was here before can no longer be found. The new one sits on the plain level,
  // so its stroke needs no Shift.
  chosen->levels[0] = keysym;
  chosen->borrowedAt = ++borrowings_;
  return Stroke{chosenCode - 8, false};
}

std::string WlrootsKeymap::text() const {
  std::ostringstream out;
  out << "xkb_keymap {\n"
      << "xkb_keycodes \"tessline\" {\n  minimum = " << kFirst << ";\n  maximum = " << kLast << ";\n";
  for (std::uint32_t code = kFirst; code <= kLast; ++code) out << "  <K" << code << "> = " << code << ";\n";
  out << "};\n"
      << "xkb_types \"tessline\" { include \"complete\" };\n"
      << "xkb_compatibility \"tessline\" { include \"complete\" };\n"
      << "xkb_symbols \"tessline\" {\n";
  std::ostringstream modifiers;
  for (std::uint32_t code = kFirst; code <= kLast; ++code) {
    const Key& key = keys_[code];
    // An unused spare key has its keycode declared above but gets no symbols entry until it is
    // borrowed.
    if (key.levels[0] == 0 && key.levels[1] == 0) continue;
    const char* type = "ONE_LEVEL";
    if (key.levels[1] != 0) {
      // ALPHABETIC lets Caps Lock as well as Shift choose the second level, which suits a/A;
      // 1/exclam is no case pair and becomes TWO_LEVEL, where only Shift does.
      const bool cased = xkb_keysym_to_upper(key.levels[0]) == key.levels[1] &&
                         xkb_keysym_to_lower(key.levels[1]) == key.levels[0] && key.levels[0] != key.levels[1];
      type = cased ? "ALPHABETIC" : "TWO_LEVEL";
    }
    out << "  key <K" << code << "> { type = \"" << type << "\", [ " << nameOf(key.levels[0]);
    if (key.levels[1] != 0) out << ", " << nameOf(key.levels[1]);
    out << " ] };\n";
    // Only the plain level decides the modifier. The lines are collected apart and written after
    // all the keys.
    if (const char* modifier = modifierOf(key.levels[0])) {
      modifiers << "  modifier_map " << modifier << " { <K" << code << "> };\n";
    }
  }
  out << modifiers.str() << "};\n};\n";
  return out.str();
}

}  // namespace tessline::platform::desktop
