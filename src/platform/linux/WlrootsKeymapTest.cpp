#include "platform/linux/WlrootsKeymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <set>

namespace tessline::platform::desktop {
namespace {

// The keymap text compiled as a compositor compiles it, and a keyboard state on it: what a
// Wayland client makes of the evdev codes the injector sends.
class Compiled {
 public:
  explicit Compiled(const std::string& text)
      : context_(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES), &xkb_context_unref),
        keymap_(xkb_keymap_new_from_string(context_.get(), text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                           XKB_KEYMAP_COMPILE_NO_FLAGS),
                &xkb_keymap_unref),
        state_(keymap_ ? xkb_state_new(keymap_.get()) : nullptr, &xkb_state_unref) {}

  bool valid() const { return keymap_ && state_; }

  // The keysym a press of `stroke` gives (Shift held around it when the stroke says so).
  xkb_keysym_t typed(WlrootsKeymap::Stroke stroke) {
    const xkb_keycode_t shift = WlrootsKeymap::kLeftShift + 8, key = stroke.evdevCode + 8;
    if (stroke.shift) xkb_state_update_key(state_.get(), shift, XKB_KEY_DOWN);
    const xkb_keysym_t keysym = xkb_state_key_get_one_sym(state_.get(), key);
    if (stroke.shift) xkb_state_update_key(state_.get(), shift, XKB_KEY_UP);
    return keysym;
  }

  // Whether holding the key sets that modifier, and whether the mask the injector tells the
  // compositor for that key means that modifier too.
  bool sets(std::uint32_t evdevCode, const char* modifier) {
    xkb_state_update_key(state_.get(), evdevCode + 8, XKB_KEY_DOWN);
    const bool active = xkb_state_mod_name_is_active(state_.get(), modifier, XKB_STATE_MODS_EFFECTIVE) > 0;
    xkb_state_update_key(state_.get(), evdevCode + 8, XKB_KEY_UP);
    return active && WlrootsKeymap::modifierMask(evdevCode) == 1u << xkb_keymap_mod_get_index(keymap_.get(), modifier);
  }

 private:
  std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context_;
  std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap_;
  std::unique_ptr<xkb_state, decltype(&xkb_state_unref)> state_;
};

TEST(WlrootsKeymapTest, FindsTheUsKeysOnTheirEvdevCodesAndTheRenderedMapAgrees) {
  auto keymap = WlrootsKeymap::us();
  ASSERT_TRUE(keymap) << keymap.error().description;
  Compiled compiled(keymap->text());
  ASSERT_TRUE(compiled.valid()) << keymap->text();

  struct Case {
    xkb_keysym_t keysym;
    WlrootsKeymap::Stroke stroke;
  };
  const Case cases[] = {
      {XKB_KEY_a, {30, false}},         {XKB_KEY_A, {30, true}},          {XKB_KEY_1, {2, false}},
      {XKB_KEY_exclam, {2, true}},      {XKB_KEY_Return, {28, false}},    {XKB_KEY_space, {57, false}},
      {XKB_KEY_Escape, {1, false}},     {XKB_KEY_BackSpace, {14, false}}, {XKB_KEY_question, {53, true}},
      {XKB_KEY_Left, {105, false}},     {XKB_KEY_F1, {59, false}},        {XKB_KEY_Shift_L, {42, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    const auto found = keymap->find(c.keysym);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, c.stroke);
    EXPECT_EQ(compiled.typed(*found), c.keysym);
  }
  EXPECT_FALSE(keymap->find(XKB_KEY_EuroSign));

  // The modifier keys the injector holds set their modifiers for the client.
  EXPECT_TRUE(compiled.sets(WlrootsKeymap::kLeftShift, XKB_MOD_NAME_SHIFT));
  EXPECT_TRUE(compiled.sets(WlrootsKeymap::kLeftControl, XKB_MOD_NAME_CTRL));
  EXPECT_TRUE(compiled.sets(WlrootsKeymap::kLeftAlt, XKB_MOD_NAME_ALT));
  EXPECT_TRUE(compiled.sets(WlrootsKeymap::kLeftMeta, XKB_MOD_NAME_LOGO));
}

TEST(WlrootsKeymapTest, BorrowsSpareKeysForMissingCharactersAndReusesTheOldestFirst) {
  auto keymap = WlrootsKeymap::us();
  ASSERT_TRUE(keymap);
  const xkb_keysym_t euro = XKB_KEY_EuroSign, snowman = 0x1000000 + 0x2603;
  const auto first = keymap->borrow(euro);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->shift);
  EXPECT_EQ(keymap->find(euro), first);
  EXPECT_EQ(keymap->borrow(euro), first) << "a borrowed key is used again for its own character";
  const auto second = keymap->borrow(snowman);
  ASSERT_TRUE(second);
  EXPECT_NE(second->evdevCode, first->evdevCode);
  {
    Compiled compiled(keymap->text());
    ASSERT_TRUE(compiled.valid()) << keymap->text();
    EXPECT_EQ(compiled.typed(*first), euro);
    EXPECT_EQ(compiled.typed(*second), snowman);
    EXPECT_EQ(compiled.typed(*keymap->find(XKB_KEY_z)), XKB_KEY_z) << "the layout's own keys stay";
  }

  // Borrow until the spares run round: the key that goes first is the least recently used one,
  // and no layout key is ever taken.
  std::set<std::uint32_t> spares = {first->evdevCode, second->evdevCode};
  std::optional<WlrootsKeymap::Stroke> reused;
  for (xkb_keysym_t keysym = 0x1000000 + 0x3041; !reused && keysym < 0x1000000 + 0x3041 + 300; ++keysym) {
    const auto stroke = keymap->borrow(keysym);
    ASSERT_TRUE(stroke);
    if (!spares.insert(stroke->evdevCode).second) reused = stroke;
    // The euro sign's key is re-used once it is the oldest; before that it keeps typing €.
    if (!reused) {
      EXPECT_EQ(keymap->find(euro), first);
    }
  }
  ASSERT_TRUE(reused) << "the spare keys never ran out";
  EXPECT_EQ(reused->evdevCode, first->evdevCode);
  EXPECT_FALSE(keymap->find(euro));
  EXPECT_EQ(keymap->find(snowman), second);
  EXPECT_EQ(keymap->find(XKB_KEY_a), (WlrootsKeymap::Stroke{30, false}));
  Compiled compiled(keymap->text());
  EXPECT_TRUE(compiled.valid());
}

}  // namespace
}  // namespace tessline::platform::desktop
