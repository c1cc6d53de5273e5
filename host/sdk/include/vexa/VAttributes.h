// Attribute function sets: each create makes an attribute object and makes
// it the set's current one; the setters act on the current attribute.
#pragma once

#include "vexa/VNodes.h"

// The queries and switches shared by the typed sets below. A set works on one attribute at a time,
// so finish the setters for one before the next create: after creating a and then b, setKeyable
// reaches b alone.
class VFnAttribute : public VFnBase {
public:
    VFnAttribute() = default;
    // Explicit, so an attribute object never turns into a function set unasked in a call.
    explicit VFnAttribute(const VObject& attribute, VStatus* status = nullptr);
    VStatus setObject(const VObject& attribute);
    VString name(VStatus* status = nullptr) const;
    VString shortName(VStatus* status = nullptr) const;
    // The compound this attribute is a child of; null at the top level.
    VObject parent(VStatus* status = nullptr) const;
    // The queries return their answer directly and report failure only through the status pointer;
    // a caller who passes none cannot tell a plain false from a failed query.
    bool isKeyable(VStatus* status = nullptr) const;
    bool isStorable(VStatus* status = nullptr) const;
    bool isReadable(VStatus* status = nullptr) const;
    bool isWritable(VStatus* status = nullptr) const;
    bool isConnectable(VStatus* status = nullptr) const;
    bool isHidden(VStatus* status = nullptr) const;
    bool isArray(VStatus* status = nullptr) const;
    bool indexMatters(VStatus* status = nullptr) const;
    bool isUsedAsColor(VStatus* status = nullptr) const;
    bool isDynamic(VStatus* status = nullptr) const;
    // The setters return their status instead of taking a pointer, so each result has to be
    // checked at the call.
    VStatus setKeyable(bool state);
    VStatus setStorable(bool state);
    VStatus setReadable(bool state);
    VStatus setWritable(bool state);
    VStatus setConnectable(bool state);
    VStatus setHidden(bool state);
    VStatus setArray(bool state);
    VStatus setIndexMatters(bool state);
    VStatus setUsedAsColor(bool state);
};

// Adds numeric defaults and limits. To pass a status to create, the default value must be written
// out first, since a pointer does not convert to double.
class VFnNumericAttribute : public VFnAttribute {
public:
    VFnNumericAttribute() = default;
    explicit VFnNumericAttribute(const VObject& attribute, VStatus* status = nullptr);
    // type: a VFnNumericData::Type.
    VObject create(const VString& longName, const VString& shortName, int type,
                   double defaultValue = 0.0, VStatus* status = nullptr);
    // A compound of three floats named long+"R"/"G"/"B", used as a colour.
    VObject createColor(const VString& longName, const VString& shortName, VStatus* status = nullptr);
    // A compound of three floats named long+"X"/"Y"/"Z".
    VObject createPoint(const VString& longName, const VString& shortName, VStatus* status = nullptr);
    int unitType(VStatus* status = nullptr) const;
    VStatus setDefault(double value);
    // The float and double forms compete: three floats or three doubles pick their own, but three
    // ints, or a mix of floats and doubles, are ambiguous and do not compile.
    VStatus setDefault(float a, float b, float c);
    VStatus setDefault(double a, double b, double c);
    VStatus getDefault(double& value) const;
    // The results are double references, so float variables cannot be passed.
    VStatus getDefault(double& a, double& b, double& c) const;
    VStatus setMin(double value);
    VStatus setMax(double value);
    // Three floats work here without ambiguity, because double is the only three-value form.
    VStatus setMin(double a, double b, double c);
    VStatus setMax(double a, double b, double c);
    VStatus setSoftMin(double value);
    VStatus setSoftMax(double value);
    // These four take no status pointer, so the bool is all a caller gets back.
    bool hasMin() const;
    bool hasMax() const;
    bool hasSoftMin() const;
    bool hasSoftMax() const;
    VStatus getMin(double& value) const;
    VStatus getMax(double& value) const;
    VStatus getSoftMin(double& value) const;
    VStatus getSoftMax(double& value) const;
};

class VFnUnitAttribute : public VFnAttribute {
public:
    // The values belong to this class alone: kAngle is 1 here but 8 in VSyntax, so never carry the
    // numbers across. The usable units lie strictly between kInvalid and kLast, that is 1 to 3.
    enum Type { kInvalid = 0, kAngle = 1, kDistance = 2, kTime = 3, kLast = 4 };
    VFnUnitAttribute() = default;
    explicit VFnUnitAttribute(const VObject& attribute, VStatus* status = nullptr);
    // Takes the enum, not an int, so a plain number is rejected by the compiler, unlike in the
    // numeric and typed sets.
    VObject create(const VString& longName, const VString& shortName, Type type,
                   double defaultValue = 0.0, VStatus* status = nullptr);
    Type unitType(VStatus* status = nullptr) const;
    VStatus setMin(double value);
    VStatus setMax(double value);
};

// A field pairs a label with a value, and the value is independent of the field's position. After
// addField("Low", 10) and addField("High", 3), field(0) gives Low with 10.
class VFnEnumAttribute : public VFnAttribute {
public:
    VFnEnumAttribute() = default;
    explicit VFnEnumAttribute(const VObject& attribute, VStatus* status = nullptr);
    VObject create(const VString& longName, const VString& shortName, short defaultValue = 0,
                   VStatus* status = nullptr);
    // Fields are kept in call order.
    VStatus addField(const VString& label, short value);
    VString fieldName(short value, VStatus* status = nullptr) const;
    short fieldIndex(const VString& label, VStatus* status = nullptr) const;
    // Unsigned, so with no fields numFields() - 1 wraps to a huge number; loop with index <
    // numFields() instead.
    unsigned numFields() const;
    // The field at `index` in call order (0 .. numFields() - 1).
    VStatus field(unsigned index, VString& label, short& value) const;
};

class VFnTypedAttribute : public VFnAttribute {
public:
    VFnTypedAttribute() = default;
    explicit VFnTypedAttribute(const VObject& attribute, VStatus* status = nullptr);
    // type: a VFnData::Type; defaultData: string or matrix data, or null.
    VObject create(const VString& longName, const VString& shortName, int type,
                   const VObject& defaultData = VObject::kNullObj, VStatus* status = nullptr);
    int attrType(VStatus* status = nullptr) const;
};

class VFnMatrixAttribute : public VFnAttribute {
public:
    // Numbering starts at 1, so a zero matches neither type.
    enum Type { kFloat = 1, kDouble = 2 };
    VFnMatrixAttribute() = default;
    explicit VFnMatrixAttribute(const VObject& attribute, VStatus* status = nullptr);
    // The type comes before the status, so a caller who wants the status has to spell out kDouble
    // as well.
    VObject create(const VString& longName, const VString& shortName, Type type = kDouble,
                   VStatus* status = nullptr);
};

class VFnMessageAttribute : public VFnAttribute {
public:
    VFnMessageAttribute() = default;
    explicit VFnMessageAttribute(const VObject& attribute, VStatus* status = nullptr);
    // Unlike the numeric, unit and enum sets, there is no default value to give.
    VObject create(const VString& longName, const VString& shortName, VStatus* status = nullptr);
};

// Accepts data of several kinds; the value is held as text or numbers.
class VFnGenericAttribute : public VFnAttribute {
public:
    VFnGenericAttribute() = default;
    explicit VFnGenericAttribute(const VObject& attribute, VStatus* status = nullptr);
    VObject create(const VString& longName, const VString& shortName, VStatus* status = nullptr);
    // Both calls take a plain int, so the compiler cannot notice a data type passed where a
    // numeric type belongs, or the reverse.
    VStatus addAccept(int dataType);
    VStatus addNumericAccept(int numericType);
};

class VFnCompoundAttribute : public VFnAttribute {
public:
    VFnCompoundAttribute() = default;
    explicit VFnCompoundAttribute(const VObject& attribute, VStatus* status = nullptr);
    // Takes no children: they are made with the other sets and handed to addChild one at a time.
    // From the child's side, parent() leads back to the compound.
    VObject create(const VString& longName, const VString& shortName, VStatus* status = nullptr);
    // Fails when the child already has a parent.
    VStatus addChild(const VObject& child);
    // Unsigned like numFields(), so compare an index with it directly rather than with the count
    // minus one.
    unsigned numChildren(VStatus* status = nullptr) const;
    VObject child(unsigned index, VStatus* status = nullptr) const;
};
