/*
 * Turns key presses and typed characters into X keysyms. The two functions are independent: one
 * looks up a Mac key code in a fixed table, the other computes the keysym from a Unicode code
 * point. Both return nothing for input that has no keysym here.
 */
#include "platform/linux/MacKeyMap.h"

#include <X11/keysym.h>

#include <utility>

namespace tessline::platform::desktop {
namespace {

// The codes name key positions, not characters, so they follow no alphabetic or numeric order: 22
// is the 6 key and 23 the 5 key.
constexpr std::pair<std::uint16_t, std::uint32_t> kMacKeys[] = {
    {0, XK_a},           {1, XK_s},          {2, XK_d},          {3, XK_f},
    {4, XK_h},           {5, XK_g},          {6, XK_z},          {7, XK_x},
    {8, XK_c},           {9, XK_v},          {11, XK_b},         {12, XK_q},
    {13, XK_w},          {14, XK_e},         {15, XK_r},         {16, XK_y},
    {17, XK_t},          {18, XK_1},         {19, XK_2},         {20, XK_3},
    {21, XK_4},          {22, XK_6},         {23, XK_5},         {24, XK_equal},
    {25, XK_9},          {26, XK_7},         {27, XK_minus},     {28, XK_8},
    {29, XK_0},          {30, XK_bracketright}, {31, XK_o},      {32, XK_u},
    {33, XK_bracketleft}, {34, XK_i},        {35, XK_p},         {36, XK_Return},
    {37, XK_l},          {38, XK_j},         {39, XK_apostrophe}, {40, XK_k},
    {41, XK_semicolon},  {42, XK_backslash}, {43, XK_comma},     {44, XK_slash},
    {45, XK_n},          {46, XK_m},         {47, XK_period},    {48, XK_Tab},
    {49, XK_space},      {50, XK_grave},     {51, XK_BackSpace}, {53, XK_Escape},
    {96, XK_F5},         {97, XK_F6},        {98, XK_F7},        {99, XK_F3},
    {100, XK_F8},        {101, XK_F9},       {103, XK_F11},      {109, XK_F10},
    {111, XK_F12},       {118, XK_F4},       {120, XK_F2},       {122, XK_F1},
    {123, XK_Left},      {124, XK_Right},    {125, XK_Down},     {126, XK_Up},
};

constexpr std::uint32_t kUnicodeKeysymBase = 0x01000000;

}  // namespace

std::optional<std::uint32_t> keysymForMacKey(std::uint16_t keyCode) {
  // A linear search, so the table's order does not matter. Code 10 has no entry and falls through
  // to none.
  for (const auto& [code, keysym] : kMacKeys)
    if (code == keyCode) return keysym;
  return std::nullopt;
}

std::optional<std::uint32_t> keysymForCodePoint(char32_t c) {
  // These tests must precede the range check below, which would reject the same characters as
  // control characters.
  if (c == '\r' || c == '\n') return XK_Return;
  if (c == '\t') return XK_Tab;
  if (c == '\b') return XK_BackSpace;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c > 0x10FFFF) return std::nullopt;
  if (c < 0x100) return static_cast<std::uint32_t>(c);  // Latin-1 keysyms are the code points
  // The euro sign, U+20AC, becomes 0x010020AC, while é, U+00E9, has already returned as plain
  // 0xE9.
  return kUnicodeKeysymBase + static_cast<std::uint32_t>(c);
}

}  // namespace tessline::platform::desktop
