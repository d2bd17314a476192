// An ordered list of HTTP header fields with case-insensitive names. Keeps repeated fields
// (the S3 layer needs to know whether a header came exactly once).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnoke::http {

bool iequals(std::string_view a, std::string_view b);

// `s` without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view trimWhiteSpace(std::string_view s);
// `s` without leading and trailing optional white space of header values (spaces and tabs).
std::string_view trimOws(std::string_view s);

class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  // Appends a field; an existing field of that name stays.
  void add(std::string name, std::string value);
  // Replaces every field of that name by one field with this value.
  void set(std::string_view name, std::string value);
  void remove(std::string_view name);

  // First value of the name, or nullptr when absent.
  const std::string* find(std::string_view name) const;
  // First value of the name, or the empty text when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const { return find(name) != nullptr; }
  size_t count(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;

  std::vector<Field>::const_iterator begin() const { return fields_.begin(); }
  std::vector<Field>::const_iterator end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  void clear() { fields_.clear(); }

 private:
  std::vector<Field> fields_;
};

}  // namespace varnoke::http
