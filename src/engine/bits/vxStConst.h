// The container message table: texts by identifier, for the exceptions the containers raise.
#pragma once

#include <QString>

// Identifiers of the container messages that the containers raise.
inline constexpr int stscNoCompare = 51;
inline constexpr int stscBadType = 52;
inline constexpr int stscBadSize = 53;
inline constexpr int stscBadIndex = 55;
inline constexpr int stscNoStoreData = 59;
inline constexpr int stscNoLoadData = 60;

// The text of Ident; an identifier that is not in the table gives an empty text.
QString StContainerMessage(int Ident);
