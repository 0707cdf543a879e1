// QuarnCommon::Resource: the abstract message table of the class-based tools.
//
// A table answers by entry number or by name/identifier, with the text
// translated through the message catalogue (getText) or as compiled in
// (getTextOrg). An unknown key gives the empty text. Implementations own
// nothing but their look-up maps; returned pointers stay valid as long as the
// implementation lives.
#ifndef QUARN_COMMON_RESOURCE_H
#define QUARN_COMMON_RESOURCE_H

namespace QuarnCommon {

class Resource {
 public:
  virtual ~Resource() = default;
  virtual const char* getText(int number) = 0;
  virtual const char* getText(const char* key) = 0;
  virtual const char* getTextOrg(int number) = 0;
  virtual const char* getTextOrg(const char* key) = 0;
};

}  // namespace QuarnCommon

#endif  // QUARN_COMMON_RESOURCE_H
