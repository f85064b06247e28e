// The other room's header, which includes nothing of the first.
#pragma once
