export const x = "héllo";
