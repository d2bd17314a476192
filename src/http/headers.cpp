/*
 * Stores header fields as a vector of name/value pairs in arrival order. Every lookup scans it
 * with iequals, so repeated fields are kept, and the first match is the one find and get return.
 */
#include "http/headers.h"

#include <algorithm>

namespace varnoke::http {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    // Only ASCII letters fold; every other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trimWhiteSpace(std::string_view s) {
  constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(kWhiteSpace);
  // All-blank input gives an empty view.
  if (first == std::string_view::npos) return {};
  size_t last = s.find_last_not_of(kWhiteSpace);
  return s.substr(first, last - first + 1);
}

std::string_view trimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string_view name, std::string value) {
  // The new field goes at the end, so setting a name moves it after fields that were added later
  // than the old one.
  remove(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return iequals(f.first, name); });
}

const std::string* Headers::find(std::string_view name) const {
  for (const Field& f : fields_)
    if (iequals(f.first, name)) return &f.second;
  return nullptr;
}

std::string Headers::get(std::string_view name) const {
  const std::string* v = find(name);
  return v ? *v : std::string();
}

size_t Headers::count(std::string_view name) const {
  return static_cast<size_t>(std::count_if(fields_.begin(), fields_.end(),
                                           [&](const Field& f) { return iequals(f.first, name); }));
}

// The views point into the stored strings and stay valid only until the fields change.
std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Field& f : fields_)
    if (iequals(f.first, name)) out.emplace_back(f.second);
  return out;
}

}  // namespace varnoke::http
