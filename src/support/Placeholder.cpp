// Replaced as the support layer lands.
