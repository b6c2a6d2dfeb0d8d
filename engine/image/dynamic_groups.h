#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvin::block {

// The most bytes a dynamic partition may take, as the package's dynamic_partitions_op_list
// sets up super: its group's size (add_group / resize_group) less what the group's other
// partitions are resized to. Nothing when the list puts the partition in no group or its group
// has no size limit (0), so that the list does not tell.
std::optional<std::uint64_t> GroupRoomBytes(std::string_view opList, std::string_view partition);

}  // namespace tolvin::block
