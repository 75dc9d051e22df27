// page script placeholder
