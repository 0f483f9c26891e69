/*
 * Converts between XML property lists and QVariant trees. Parsing steps through the plist element
 * to its first child and hands that to a recursive reader, which picks the conversion by tag name;
 * writing walks the tree with a recursive writer, which picks the element by the variant's type.
 * The two share no state, and a failure anywhere in the reader unwinds as an empty optional, so
 * callers get no partial tree.
 */
#include "platform/base/property_list.h"

#include <QDateTime>
#include <QFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// Reads the value whose start element the reader is positioned on.
std::optional<QVariant> readValue(QXmlStreamReader& xml) {
  // Each successful branch leaves the reader on the end tag of the value it read. The dict and
  // array loops rely on this: their next readNextStartElement then finds the following sibling, or
  // returns false at the container's own end tag.
  const QString tag = xml.name().toString();
  if (tag == "dict") {
    QVariantMap map;
    while (xml.readNextStartElement()) {
      if (xml.name() != QLatin1String("key")) return std::nullopt;
      QString key = xml.readElementText();
      // A key must be followed by a value element; a key that ends the dict fails the whole parse.
      // When a key occurs twice, the later value replaces the earlier one.
      if (!xml.readNextStartElement()) return std::nullopt;
      auto value = readValue(xml);
      if (!value) return std::nullopt;
      map.insert(key, *value);
    }
    return map;
  }
  if (tag == "array") {
    QVariantList list;
    while (xml.readNextStartElement()) {
      auto value = readValue(xml);
      if (!value) return std::nullopt;
      list.append(*value);
    }
    return list;
  }
  if (tag == "true" || tag == "false") {
    // Moves past the end tag, which the reading of text does by itself for the scalar tags below.
    xml.skipCurrentElement();
    return QVariant(tag == "true");
  }
  // Child elements inside a scalar raise a reader error here, so nested markup is refused, not
  // flattened into text.
  const QString text = xml.readElementText();
  if (xml.hasError()) return std::nullopt;
  if (tag == "string") return QVariant(text);
  if (tag == "integer") {
    bool ok = false;
    qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return QVariant(static_cast<qint64>(v));
  }
  if (tag == "real") {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return QVariant(v);
  }
  if (tag == "data") {
    QByteArray compact = text.toLatin1();
    // Base64 in a plist is often wrapped and indented; the layout is dropped before decoding.
    compact.replace(' ', "").replace('\n', "").replace('\t', "").replace('\r', "");
    return QVariant(QByteArray::fromBase64(compact));
  }
  if (tag == "date") {
    QDateTime d = QDateTime::fromString(text.trimmed(), Qt::ISODate);
    if (!d.isValid()) return std::nullopt;
    return QVariant(d);
  }
  return std::nullopt;
}

void writeValue(QXmlStreamWriter& xml, const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: {
      xml.writeStartElement("dict");
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) {
        xml.writeTextElement("key", it.key());
        writeValue(xml, it.value());
      }
      xml.writeEndElement();
      break;
    }
    case QMetaType::QVariantList:
    // A string list is written as a plain array, so it reads back as a QVariantList of strings.
    case QMetaType::QStringList: {
      xml.writeStartElement("array");
      for (const QVariant& v : value.toList()) writeValue(xml, v);
      xml.writeEndElement();
      break;
    }
    case QMetaType::Bool:
      xml.writeEmptyElement(value.toBool() ? "true" : "false");
      break;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      xml.writeTextElement("integer", QString::number(value.toLongLong()));
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      // 17 significant digits are enough for any double to read back exactly; 0.1 is written as
      // 0.10000000000000001.
      xml.writeTextElement("real", QString::number(value.toDouble(), 'g', 17));
      break;
    case QMetaType::QByteArray:
      xml.writeTextElement("data", QString::fromLatin1(value.toByteArray().toBase64()));
      break;
    case QMetaType::QDateTime:
      xml.writeTextElement("date", value.toDateTime().toUTC().toString(Qt::ISODate));
      break;
    default:
      // Types without an element of their own are written as their text; an invalid variant
      // becomes an empty string element.
      xml.writeTextElement("string", value.toString());
      break;
  }
}

}  // namespace

namespace PropertyList {

std::optional<QVariant> parse(const QByteArray& data) {
  QXmlStreamReader xml(data);
  if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) return std::nullopt;
  if (!xml.readNextStartElement()) return std::nullopt;
  auto value = readValue(xml);
  // Broken XML also makes readNextStartElement return false, just as an end tag does, so a
  // truncated dict comes back from readValue as a shorter map. The error check is what rejects it.
  if (!value || xml.hasError()) return std::nullopt;
  return value;
}

std::optional<QVariant> readFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return parse(file.readAll());
}

QByteArray write(const QVariant& root) {
  QByteArray out;
  QXmlStreamWriter xml(&out);
  xml.setAutoFormatting(true);
  xml.writeStartDocument();
  xml.writeDTD(
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">");
  xml.writeStartElement("plist");
  xml.writeAttribute("version", "1.0");
  writeValue(xml, root);
  xml.writeEndElement();
  xml.writeEndDocument();
  return out;
}

}  // namespace PropertyList
