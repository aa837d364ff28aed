// Equality comparers for texts (UTF-16 code units).
//
// An IEqualityComparer is an immutable interface object held through std::shared_ptr: whoever
// keeps a comparer holds a reference, and the last holder to let go destroys it. Comparers are
// safe to share between threads. Texts that Equals() holds equal have equal GetHashCode().

#ifndef WORDCOUNT_COMPARER_H_
#define WORDCOUNT_COMPARER_H_

#include <cstdint>
#include <memory>
#include <string_view>

namespace wordcount {

class IEqualityComparer {
 public:
  virtual ~IEqualityComparer() = default;
  // Never fails and allocates nothing.
  virtual bool Equals(std::u16string_view left, std::u16string_view right) const = 0;
  // Never fails and allocates nothing.
  virtual std::int32_t GetHashCode(std::u16string_view value) const = 0;
};

using ComparerPtr = std::shared_ptr<const IEqualityComparer>;

// The abstract base of the comparers of this library.
class TEqualityComparer : public IEqualityComparer {
 public:
  // The default comparer: exact comparison of code units, hashed with DefaultStringHash(). One
  // shared instance for the whole process; it is never destroyed.
  static ComparerPtr Default();

 protected:
  TEqualityComparer() = default;
  TEqualityComparer(const TEqualityComparer&) = delete;
  TEqualityComparer& operator=(const TEqualityComparer&) = delete;
};

// Bob Jenkins' lookup3 hashlittle over the text's UTF-16LE bytes with initval 0, except that its
// three state words start at 0xDEADBEEF + 4 * (number of bytes). The empty text hashes to
// 0xDEADBEEF, "ABC" to 0xD8CA7FC3 and "ABCDEFG" to 0x2630D327 (as signed 32-bit values).
std::int32_t DefaultStringHash(std::u16string_view text);

}  // namespace wordcount

#endif  // WORDCOUNT_COMPARER_H_
