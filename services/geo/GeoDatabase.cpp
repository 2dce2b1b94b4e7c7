#include "GeoDatabase.h"

#include "DataFile.h"
#include "IPUtil.Cross.h"

#include <maxminddb.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace orbitrace {

namespace {

// Records of the City database nest four levels deep; anything far deeper is damage.
constexpr int kMaxRecordDepth = 32;

// The replies are built from City records (city, country, location); another kind of
// database (Country, ASN) would answer every lookup with half a place or none.
constexpr const char* kRequiredTypePart = "City";
// Looked up once when a file is opened: a search tree or data section that is damaged
// shows on the first path through it, before the file serves a request.
constexpr const char* kProbeAddresses[] = {"1.1.1.1", "81.2.69.142", "2001:4860:4860::8888"};

struct TEntryListFree {
  void operator()(MMDB_entry_data_list_s* List) const { MMDB_free_entry_data_list(List); }
};
using TEntryList = std::unique_ptr<MMDB_entry_data_list_s, TEntryListFree>;

[[noreturn]] void Damaged(const std::string& What) {
  throw std::runtime_error("geolocation database is damaged: " + What);
}

nlohmann::json Uint128ToJson(const MMDB_entry_data_s& Data) {
#if MMDB_UINT128_IS_BYTE_ARRAY
  unsigned __int128 Value = 0;
  for (uint8_t Byte : Data.uint128)
    Value = (Value << 8) | Byte;
#else
  const auto Value = static_cast<unsigned __int128>(Data.uint128);
#endif
  if (Value <= UINT64_MAX)
    return static_cast<std::uint64_t>(Value);
  // JSON numbers cannot carry 128 bits exactly: decimal text instead.
  std::string Text;
  for (auto Rest = Value; Rest != 0; Rest /= 10)
    Text.insert(Text.begin(), static_cast<char>('0' + static_cast<int>(Rest % 10)));
  return Text;
}

// Converts the value that starts at Node (a map or an array takes the nodes of its
// members with it) and returns the node after it. The list is the flat, depth-first
// form that MMDB_get_entry_data_list gives.
MMDB_entry_data_list_s* ToJson(MMDB_entry_data_list_s* Node, nlohmann::json& Out, int Depth) {
  if (Node == nullptr)
    Damaged("a record ends early");
  if (Depth > kMaxRecordDepth)
    Damaged("a record nests too deep");
  const MMDB_entry_data_s& Data = Node->entry_data;
  switch (Data.type) {
    case MMDB_DATA_TYPE_MAP: {
      Out = nlohmann::json::object();
      auto* Next = Node->next;
      for (uint32_t I = 0; I < Data.data_size; ++I) {
        if (Next == nullptr || Next->entry_data.type != MMDB_DATA_TYPE_UTF8_STRING)
          Damaged("a map key is not a string");
        std::string Key(Next->entry_data.utf8_string, Next->entry_data.data_size);
        Next = ToJson(Next->next, Out[Key], Depth + 1);
      }
      return Next;
    }
    case MMDB_DATA_TYPE_ARRAY: {
      Out = nlohmann::json::array();
      auto* Next = Node->next;
      for (uint32_t I = 0; I < Data.data_size; ++I) {
        Out.push_back(nullptr);
        Next = ToJson(Next, Out.back(), Depth + 1);
      }
      return Next;
    }
    case MMDB_DATA_TYPE_UTF8_STRING:
      Out = std::string(Data.utf8_string, Data.data_size);
      break;
    case MMDB_DATA_TYPE_DOUBLE:
      Out = Data.double_value;
      break;
    case MMDB_DATA_TYPE_FLOAT:
      Out = Data.float_value;
      break;
    case MMDB_DATA_TYPE_BYTES:
      Out = nlohmann::json::array();
      for (uint32_t I = 0; I < Data.data_size; ++I)
        Out.push_back(Data.bytes[I]);
      break;
    case MMDB_DATA_TYPE_UINT16:
      Out = Data.uint16;
      break;
    case MMDB_DATA_TYPE_UINT32:
      Out = Data.uint32;
      break;
    case MMDB_DATA_TYPE_INT32:
      Out = Data.int32;
      break;
    case MMDB_DATA_TYPE_UINT64:
      Out = Data.uint64;
      break;
    case MMDB_DATA_TYPE_UINT128:
      Out = Uint128ToJson(Data);
      break;
    case MMDB_DATA_TYPE_BOOLEAN:
      Out = Data.boolean;
      break;
    default:
      Damaged("a value of unknown type " + std::to_string(Data.type));
  }
  return Node->next;
}

}  // namespace

void TGeoDatabase::TCloser::operator()(MMDB_s* Db) const {
  MMDB_close(Db);
  delete Db;
}

TGeoDatabase::TGeoDatabase(std::unique_ptr<MMDB_s, TCloser> Db) : FDb(std::move(Db)) {}

TGeoDatabase::~TGeoDatabase() = default;

std::unique_ptr<TGeoDatabase> TGeoDatabase::Open(const std::string& Path, TDataFiles Files) {
  // MMDB_open() would wait in open() on a FIFO: the file is opened and checked here
  // first, and the library opens that descriptor by name. It maps what it opens and
  // closes its descriptor; the mapping then keeps the file or the copy alive, and ours
  // can go when this returns.
  std::optional<TSealedCopy> Copy;
  std::optional<TDataFile> File;
  if (Files == TDataFiles::Copied) {
    Copy.emplace(Path);
  } else {
    try {
      File.emplace(Path);
    } catch (const EDataFileError& E) {
      throw std::runtime_error("cannot open geolocation database " + Path + ": " + E.Reason());
    }
  }
  const std::string Opened = Copy ? Copy->ProcPath() : File->ProcPath();
  auto Db = std::make_unique<MMDB_s>();
  errno = 0;
  const int Status = MMDB_open(Opened.c_str(), MMDB_MODE_MMAP, Db.get());
  if (Status != MMDB_SUCCESS) {
    std::string Reason = MMDB_strerror(Status);
    if ((Status == MMDB_IO_ERROR || Status == MMDB_FILE_OPEN_ERROR) && errno != 0)
      Reason += std::string(": ") + std::strerror(errno);
    throw std::runtime_error("cannot open geolocation database " + Path + ": " + Reason);
  }
  std::unique_ptr<MMDB_s, TCloser> Owned(Db.release());
  std::unique_ptr<TGeoDatabase> Database(new TGeoDatabase(std::move(Owned)));
  try {
    Database->Validate();
  } catch (const std::runtime_error& E) {
    throw std::runtime_error("cannot use geolocation database " + Path + ": " + E.what());
  }
  return Database;
}

void TGeoDatabase::Validate() const {
  const auto& Meta = FDb->metadata;
  const std::string Type = Meta.database_type ? Meta.database_type : "";
  if (Type.find(kRequiredTypePart) == std::string::npos)
    throw std::runtime_error("it is a " + (Type.empty() ? std::string("untyped") : Type) +
                             " database, not a City database");
  if (Meta.build_epoch == 0)
    throw std::runtime_error("its metadata has no build date");
  if (Meta.node_count == 0)
    throw std::runtime_error("its search tree is empty");
  for (const char* Address : kProbeAddresses) {
    if (Meta.ip_version != 6 && std::strchr(Address, ':') != nullptr)
      continue;
    Lookup(Address);  // throws when the path through the tree or the record is damaged
  }
}

int64_t TGeoDatabase::BuildEpoch() const {
  return static_cast<int64_t>(FDb->metadata.build_epoch);
}

std::optional<nlohmann::json> TGeoDatabase::Lookup(const std::string& Item) const {
  // libmaxminddb would also take shorthand forms ("127.1") and zone suffixes; the
  // service answers only for the text forms the client prints.
  if (!IsIPv4Addr(Item) && !IsIPv6Addr(Item))
    return std::nullopt;

  int GaiError = 0;
  int DbError = MMDB_SUCCESS;
  auto Result = MMDB_lookup_string(FDb.get(), Item.c_str(), &GaiError, &DbError);
  if (GaiError != 0)
    return std::nullopt;
  // An IPv6 address in an IPv4-only database is simply not there.
  if (DbError == MMDB_IPV6_LOOKUP_IN_IPV4_DATABASE_ERROR)
    return std::nullopt;
  if (DbError != MMDB_SUCCESS)
    Damaged(std::string("lookup of ") + Item + ": " + MMDB_strerror(DbError));
  if (!Result.found_entry)
    return std::nullopt;

  MMDB_entry_data_list_s* Raw = nullptr;
  const int ListStatus = MMDB_get_entry_data_list(&Result.entry, &Raw);
  TEntryList List(Raw);
  if (ListStatus != MMDB_SUCCESS)
    Damaged(std::string("record of ") + Item + ": " + MMDB_strerror(ListStatus));
  nlohmann::json Record;
  ToJson(List.get(), Record, 0);
  return Record;
}

std::string TGeoDatabase::Description() const {
  const auto& Meta = FDb->metadata;
  const std::time_t Built = static_cast<std::time_t>(Meta.build_epoch);
  char Date[32] = "unknown date";
  std::tm Parts{};
  if (gmtime_r(&Built, &Parts) != nullptr)
    std::strftime(Date, sizeof Date, "%Y-%m-%d", &Parts);
  return std::string(Meta.database_type ? Meta.database_type : "unknown type") + ", built " + Date;
}

}  // namespace orbitrace
