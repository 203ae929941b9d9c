// Generated constants of the scalar exponential and power: every entry is
// the double nearest to the exact value.
#pragma once

namespace prim_math_tables {

// 2^(j/256), j = 0..255.
inline constexpr double exp2_256[256] = {
    0x1.0000000000000p+0, 0x1.00b1afa5abcbfp+0, 0x1.0163da9fb3335p+0, 0x1.02168143b0281p+0, 0x1.02c9a3e778061p+0,
    0x1.037d42e11bbccp+0, 0x1.04315e86e7f85p+0, 0x1.04e5f72f654b1p+0, 0x1.059b0d3158574p+0, 0x1.0650a0e3c1f89p+0,
    0x1.0706b29ddf6dep+0, 0x1.07bd42b72a836p+0, 0x1.0874518759bc8p+0, 0x1.092bdf66607e0p+0, 0x1.09e3ecac6f383p+0,
    0x1.0a9c79b1f3919p+0, 0x1.0b5586cf9890fp+0, 0x1.0c0f145e46c85p+0, 0x1.0cc922b7247f7p+0, 0x1.0d83b23395decp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.0efa55fdfa9c5p+0, 0x1.0fb66affed31bp+0, 0x1.1073028d7233ep+0, 0x1.11301d0125b51p+0,
    0x1.11edbab5e2ab6p+0, 0x1.12abdc06c31ccp+0, 0x1.136a814f204abp+0, 0x1.1429aaea92de0p+0, 0x1.14e95934f312ep+0,
    0x1.15a98c8a58e51p+0, 0x1.166a45471c3c2p+0, 0x1.172b83c7d517bp+0, 0x1.17ed48695bbc0p+0, 0x1.18af9388c8deap+0,
    0x1.1972658375d2fp+0, 0x1.1a35beb6fcb75p+0, 0x1.1af99f8138a1cp+0, 0x1.1bbe084045cd4p+0, 0x1.1c82f95281c6bp+0,
    0x1.1d4873168b9aap+0, 0x1.1e0e75eb44027p+0, 0x1.1ed5022fcd91dp+0, 0x1.1f9c18438ce4dp+0, 0x1.2063b88628cd6p+0,
    0x1.212be3578a819p+0, 0x1.21f49917ddc96p+0, 0x1.22bdda27912d1p+0, 0x1.2387a6e756238p+0, 0x1.2451ffb82140ap+0,
    0x1.251ce4fb2a63fp+0, 0x1.25e85711ece75p+0, 0x1.26b4565e27cddp+0, 0x1.2780e341ddf29p+0, 0x1.284dfe1f56381p+0,
    0x1.291ba7591bb70p+0, 0x1.29e9df51fdee1p+0, 0x1.2ab8a66d10f13p+0, 0x1.2b87fd0dad990p+0, 0x1.2c57e39771b2fp+0,
    0x1.2d285a6e4030bp+0, 0x1.2df961f641589p+0, 0x1.2ecafa93e2f56p+0, 0x1.2f9d24abd886bp+0, 0x1.306fe0a31b715p+0,
    0x1.31432edeeb2fdp+0, 0x1.32170fc4cd831p+0, 0x1.32eb83ba8ea32p+0, 0x1.33c08b26416ffp+0, 0x1.3496266e3fa2dp+0,
    0x1.356c55f929ff1p+0, 0x1.36431a2de883bp+0, 0x1.371a7373aa9cbp+0, 0x1.37f26231e754ap+0, 0x1.38cae6d05d866p+0,
    0x1.39a401b7140efp+0, 0x1.3a7db34e59ff7p+0, 0x1.3b57fbfec6cf4p+0, 0x1.3c32dc313a8e5p+0, 0x1.3d0e544ede173p+0,
    0x1.3dea64c123422p+0, 0x1.3ec70df1c5175p+0, 0x1.3fa4504ac801cp+0, 0x1.40822c367a024p+0, 0x1.4160a21f72e2ap+0,
    0x1.423fb2709468ap+0, 0x1.431f5d950a897p+0, 0x1.43ffa3f84b9d4p+0, 0x1.44e086061892dp+0, 0x1.45c2042a7d232p+0,
    0x1.46a41ed1d0057p+0, 0x1.4786d668b3237p+0, 0x1.486a2b5c13cd0p+0, 0x1.494e1e192aed2p+0, 0x1.4a32af0d7d3dep+0,
    0x1.4b17dea6db7d7p+0, 0x1.4bfdad5362a27p+0, 0x1.4ce41b817c114p+0, 0x1.4dcb299fddd0dp+0, 0x1.4eb2d81d8abffp+0,
    0x1.4f9b2769d2ca7p+0, 0x1.508417f4531eep+0, 0x1.516daa2cf6642p+0, 0x1.5257de83f4eefp+0, 0x1.5342b569d4f82p+0,
    0x1.542e2f4f6ad27p+0, 0x1.551a4ca5d920fp+0, 0x1.56070dde910d2p+0, 0x1.56f4736b527dap+0, 0x1.57e27dbe2c4cfp+0,
    0x1.58d12d497c7fdp+0, 0x1.59c0827ff07ccp+0, 0x1.5ab07dd485429p+0, 0x1.5ba11fba87a03p+0, 0x1.5c9268a5946b7p+0,
    0x1.5d84590998b93p+0, 0x1.5e76f15ad2148p+0, 0x1.5f6a320dceb71p+0, 0x1.605e1b976dc09p+0, 0x1.6152ae6cdf6f4p+0,
    0x1.6247eb03a5585p+0, 0x1.633dd1d1929fdp+0, 0x1.6434634ccc320p+0, 0x1.652b9febc8fb7p+0, 0x1.6623882552225p+0,
    0x1.671c1c70833f6p+0, 0x1.68155d44ca973p+0, 0x1.690f4b19e9538p+0, 0x1.6a09e667f3bcdp+0, 0x1.6b052fa75173ep+0,
    0x1.6c012750bdabfp+0, 0x1.6cfdcddd47645p+0, 0x1.6dfb23c651a2fp+0, 0x1.6ef9298593ae5p+0, 0x1.6ff7df9519484p+0,
    0x1.70f7466f42e87p+0, 0x1.71f75e8ec5f74p+0, 0x1.72f8286ead08ap+0, 0x1.73f9a48a58174p+0, 0x1.74fbd35d7cbfdp+0,
    0x1.75feb564267c9p+0, 0x1.77024b1ab6e09p+0, 0x1.780694fde5d3fp+0, 0x1.790b938ac1cf6p+0, 0x1.7a11473eb0187p+0,
    0x1.7b17b0976cfdbp+0, 0x1.7c1ed0130c132p+0, 0x1.7d26a62ff86f0p+0, 0x1.7e2f336cf4e62p+0, 0x1.7f3878491c491p+0,
    0x1.80427543e1a12p+0, 0x1.814d2add106d9p+0, 0x1.82589994cce13p+0, 0x1.8364c1eb941f7p+0, 0x1.8471a4623c7adp+0,
    0x1.857f4179f5b21p+0, 0x1.868d99b4492edp+0, 0x1.879cad931a436p+0, 0x1.88ac7d98a6699p+0, 0x1.89bd0a478580fp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8be05bad61778p+0, 0x1.8cf3216b5448cp+0, 0x1.8e06a5e0866d9p+0, 0x1.8f1ae99157736p+0,
    0x1.902fed0282c8ap+0, 0x1.9145b0b91ffc6p+0, 0x1.925c353aa2fe2p+0, 0x1.93737b0cdc5e5p+0, 0x1.948b82b5f98e5p+0,
    0x1.95a44cbc8520fp+0, 0x1.96bdd9a7670b3p+0, 0x1.97d829fde4e50p+0, 0x1.98f33e47a22a2p+0, 0x1.9a0f170ca07bap+0,
    0x1.9b2bb4d53fe0dp+0, 0x1.9c49182a3f090p+0, 0x1.9d674194bb8d5p+0, 0x1.9e86319e32323p+0, 0x1.9fa5e8d07f29ep+0,
    0x1.a0c667b5de565p+0, 0x1.a1e7aed8eb8bbp+0, 0x1.a309bec4a2d33p+0, 0x1.a42c980460ad8p+0, 0x1.a5503b23e255dp+0,
    0x1.a674a8af46052p+0, 0x1.a799e1330b358p+0, 0x1.a8bfe53c12e59p+0, 0x1.a9e6b5579fdbfp+0, 0x1.ab0e521356ebap+0,
    0x1.ac36bbfd3f37ap+0, 0x1.ad5ff3a3c2774p+0, 0x1.ae89f995ad3adp+0, 0x1.afb4ce622f2ffp+0, 0x1.b0e07298db666p+0,
    0x1.b20ce6c9a8952p+0, 0x1.b33a2b84f15fbp+0, 0x1.b468415b749b1p+0, 0x1.b59728de5593ap+0, 0x1.b6c6e29f1c52ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.b928cf22749e4p+0, 0x1.ba5b030a1064ap+0, 0x1.bb8e0b79a6f1fp+0, 0x1.bcc1e904bc1d2p+0,
    0x1.bdf69c3f3a207p+0, 0x1.bf2c25bd71e09p+0, 0x1.c06286141b33dp+0, 0x1.c199bdd85529cp+0, 0x1.c2d1cd9fa652cp+0,
    0x1.c40ab5fffd07ap+0, 0x1.c544778fafb22p+0, 0x1.c67f12e57d14bp+0, 0x1.c7ba88988c933p+0, 0x1.c8f6d9406e7b5p+0,
    0x1.ca3405751c4dbp+0, 0x1.cb720dcef9069p+0, 0x1.ccb0f2e6d1675p+0, 0x1.cdf0b555dc3fap+0, 0x1.cf3155b5bab74p+0,
    0x1.d072d4a07897cp+0, 0x1.d1b532b08c968p+0, 0x1.d2f87080d89f2p+0, 0x1.d43c8eacaa1d6p+0, 0x1.d5818dcfba487p+0,
    0x1.d6c76e862e6d3p+0, 0x1.d80e316c98398p+0, 0x1.d955d71ff6075p+0, 0x1.da9e603db3285p+0, 0x1.dbe7cd63a8315p+0,
    0x1.dd321f301b460p+0, 0x1.de7d5641c0658p+0, 0x1.dfc97337b9b5fp+0, 0x1.e11676b197d17p+0, 0x1.e264614f5a129p+0,
    0x1.e3b333b16ee12p+0, 0x1.e502ee78b3ff6p+0, 0x1.e653924676d76p+0, 0x1.e7a51fbc74c83p+0, 0x1.e8f7977cdb740p+0,
    0x1.ea4afa2a490dap+0, 0x1.eb9f4867cca6ep+0, 0x1.ecf482d8e67f1p+0, 0x1.ee4aaa2188510p+0, 0x1.efa1bee615a27p+0,
    0x1.f0f9c1cb6412ap+0, 0x1.f252b376bba97p+0, 0x1.f3ac948dd7274p+0, 0x1.f50765b6e4540p+0, 0x1.f6632798844f8p+0,
    0x1.f7bfdad9cbe14p+0, 0x1.f91d802243c89p+0, 0x1.fa7c1819e90d8p+0, 0x1.fbdba3692d514p+0, 0x1.fd3c22b8f71f1p+0,
    0x1.fe9d96b2a23d9p+0,
};

// 1 / (ln 2 * (1 + i/64)), i = 0..64.
inline constexpr double pow_r[65] = {
    0x1.71547652b82fep+0, 0x1.6ba5ded75ac4dp+0, 0x1.66235b77002e7p+0, 0x1.60caf2ef7e44bp+0, 0x1.5b9ac9b743f0dp+0,
    0x1.56911fd6002c7p+0, 0x1.51ac4eec8b247p+0, 0x1.4ceac86768bb6p+0, 0x1.484b13d7c02a9p+0, 0x1.43cbcd6f18b64p+0,
    0x1.3f6ba49a91758p+0, 0x1.3b295abaa3ffep+0, 0x1.3703c1f4d0ffep+0, 0x1.32f9bc1cdb958p+0, 0x1.2f0a39b3764ebp+0,
    0x1.2b3438f87b4a7p+0, 0x1.2776c50ef9bfep+0, 0x1.23d0f5318e5ecp+0, 0x1.2041ebf5a27cdp+0, 0x1.1cc8d69c50564p+0,
    0x1.1964ec6fc9491p+0, 0x1.16156e2c365a4p+0, 0x1.12d9a57323dc3p+0, 0x1.0fb0e4489f08cp+0, 0x1.0c9a84994022dp+0,
    0x1.0995e7c86d702p+0, 0x1.06a2764633554p+0, 0x1.03bf9f2c1c437p+0, 0x1.00ecd7e080215p+0, 0x1.fc53377f9d292p-1,
    0x1.f6ead796c4570p-1, 0x1.f19f9cbae7ffdp-1, 0x1.ec709dc3a03fdp-1, 0x1.e75cfb25e5daep-1, 0x1.e263de767da1dp-1,
    0x1.dd8479f4003dfp-1, 0x1.d8be0817f5ffep-1, 0x1.d40fcb2e891bcp-1, 0x1.cf790cf45a967p-1, 0x1.caf91e3a0f252p-1,
    0x1.c68f568d31760p-1, 0x1.c23b13e60edb5p-1, 0x1.bdfbba5a3a303p-1, 0x1.b9d0b3d3671a3p-1, 0x1.b5b96fca558e1p-1,
    0x1.b1b563058ac9dp-1, 0x1.adc4075b99d15p-1, 0x1.a9e4db78c1f20p-1, 0x1.a61762a7aded9p-1, 0x1.a25b249d2231bp-1,
    0x1.9eafad466bffep-1, 0x1.9b148c9a669bbp-1, 0x1.9789566cee8d2p-1, 0x1.940da2449dbe4p-1, 0x1.90a10b32adc32p-1,
    0x1.8d432facdfeebp-1, 0x1.89f3b1694cffep-1, 0x1.86b2353c0032ap-1, 0x1.837e62f643580p-1, 0x1.8057e54783511p-1,
    0x1.7d3e699fb5deep-1, 0x1.7a31a0132b331p-1, 0x1.77313b3fb70c1p-1, 0x1.743cf0331e6ccp-1, 0x1.71547652b82fep-1,
};

// log2(1 + i/64), minus 1 from i = 32 on.
inline constexpr double pow_l[65] = {
    0x0.0p+0,
    0x1.6e79685c2d22ap-6,
    0x1.6bad3758efd87p-5,
    0x1.0eb389fa29f9bp-4,
    0x1.663f6fac91316p-4,
    0x1.bc84240adabbap-4,
    0x1.08c588cda79e4p-3,
    0x1.32ae9e278ae1ap-3,
    0x1.5c01a39fbd688p-3,
    0x1.84c2bd02f03b3p-3,
    0x1.acf5e2db4ec94p-3,
    0x1.d49ee4c325970p-3,
    0x1.fbc16b902680ap-3,
    0x1.11307dad30b76p-2,
    0x1.24407ab0e073ap-2,
    0x1.37124cea4cdedp-2,
    0x1.49a784bcd1b8bp-2,
    0x1.5c01a39fbd688p-2,
    0x1.6e221cd9d0cdep-2,
    0x1.800a563161c54p-2,
    0x1.91bba891f1709p-2,
    0x1.a33760a7f6051p-2,
    0x1.b47ebf73882a1p-2,
    0x1.c592fad295b56p-2,
    0x1.d6753e032ea0fp-2,
    0x1.e726aa1e754d2p-2,
    0x1.f7a8568cb06cfp-2,
    0x1.03fda8b97997fp-1,
    0x1.0c10500d63aa6p-1,
    0x1.140c9faa1e544p-1,
    0x1.1bf311e95d00ep-1,
    0x1.23c41d42727c8p-1,
    -0x1.a8ff971810a5ep-2,
    -0x1.99b072a96c6b2p-2,
    -0x1.8a8980abfbd32p-2,
    -0x1.7b89f02cf2aadp-2,
    -0x1.6cb0f6865c8eap-2,
    -0x1.5dfdcf1eeae0ep-2,
    -0x1.4f6fbb2cec598p-2,
    -0x1.4106017c3eca3p-2,
    -0x1.32bfee370ee68p-2,
    -0x1.249cd2b13cd6cp-2,
    -0x1.169c05363f158p-2,
    -0x1.08bce0d95fa38p-2,
    -0x1.f5fd8a9063e35p-3,
    -0x1.dac22d3e441d3p-3,
    -0x1.bfc67a7fff4ccp-3,
    -0x1.a5094b54d2828p-3,
    -0x1.8a8980abfbd32p-3,
    -0x1.7046031c79f85p-3,
    -0x1.563dc29ffacb2p-3,
    -0x1.3c6fb650cde51p-3,
    -0x1.22dadc2ab3497p-3,
    -0x1.097e38ce60649p-3,
    -0x1.e0b1ae8f2fd56p-4,
    -0x1.aed391ab6674ep-4,
    -0x1.7d60496cfbb4cp-4,
    -0x1.4c560fe68af88p-4,
    -0x1.1bb32a600549dp-4,
    -0x1.d6ebd1f1febfep-5,
    -0x1.77394c9d958d5p-5,
    -0x1.184b8e4c56af8p-5,
    -0x1.743ee861f3556p-6,
    -0x1.72c7ba20f7327p-7,
    0x0.0p+0,
};

// 2^(j/32), j = 0..31.
inline constexpr double pow_e[32] = {
    0x1.0000000000000p+0, 0x1.059b0d3158574p+0, 0x1.0b5586cf9890fp+0, 0x1.11301d0125b51p+0, 0x1.172b83c7d517bp+0,
    0x1.1d4873168b9aap+0, 0x1.2387a6e756238p+0, 0x1.29e9df51fdee1p+0, 0x1.306fe0a31b715p+0, 0x1.371a7373aa9cbp+0,
    0x1.3dea64c123422p+0, 0x1.44e086061892dp+0, 0x1.4bfdad5362a27p+0, 0x1.5342b569d4f82p+0, 0x1.5ab07dd485429p+0,
    0x1.6247eb03a5585p+0, 0x1.6a09e667f3bcdp+0, 0x1.71f75e8ec5f74p+0, 0x1.7a11473eb0187p+0, 0x1.82589994cce13p+0,
    0x1.8ace5422aa0dbp+0, 0x1.93737b0cdc5e5p+0, 0x1.9c49182a3f090p+0, 0x1.a5503b23e255dp+0, 0x1.ae89f995ad3adp+0,
    0x1.b7f76f2fb5e47p+0, 0x1.c199bdd85529cp+0, 0x1.cb720dcef9069p+0, 0x1.d5818dcfba487p+0, 0x1.dfc97337b9b5fp+0,
    0x1.ea4afa2a490dap+0, 0x1.f50765b6e4540p+0,
};

inline constexpr double exp_k = 0x1.71547652b82fep+8; // 369.3299304675746
// The exponential's polynomial on the reduced argument and the constant that
// rounds its multiple of 1/256 to an integer (1.5 * 2^52).
inline constexpr double exp_c1 = 0.0027076061740685963;
// With c = ln 2/256, about 0.0027076, exp_c1 is c and exp_c2 is c^2/2. So 1 + exp_c1*r +
// exp_c2*r^2 is the start of the series of e^(c*r) = 2^(r/256). Under round-to-nearest, |r| is at
// most 0.5, so c*r stays below about 0.00136 and the dropped cubic term is below about 4.2e-10
// relative, far under float precision.
inline constexpr double exp_c2 = 3.665565596910106e-06;
// Adding 1.5 * 2^52 to a double of magnitude below 2^51 puts the sum in the binade where one unit
// in the last place is exactly 1. The addition therefore rounds to an integer in the current
// rounding mode, and subtracting the constant back leaves that integer exactly; 369.33 becomes
// 369. The factor 1.5 keeps negative inputs in the same binade too. prim_exp's |u| stays below 128
// * 369.33, about 47275.
inline constexpr double exp_round = 0x1.8p52;
// pow_c2 to pow_c5 weight r^2 to r^5 in the tail of log2(1 + z) with z = r * ln 2. pow_c2 equals
// -pow_e1/2, that is -ln 2/2, since -z^2/(2 ln 2) = -(ln 2/2) r^2. The next three are close to (ln
// 2)^2/3, -(ln 2)^3/4 and (ln 2)^4/5. prim_pow_magnitude keeps the linear term r inside s and adds
// only y times this tail, q, to the final remainder f. The large and small parts are therefore
// never rounded together.
inline constexpr double pow_c2 = -0x1.62e42fefa39efp-2; // -0.34657359027997264
inline constexpr double pow_c3 = 0x1.47fd3ffac83b4p-3;  // 0.16015100463940046
inline constexpr double pow_c4 = -0x1.55046a1437890p-4; // -0.08325616299723237
inline constexpr double pow_c5 = 0x1.7a3341fac5e29p-5;  // 0.04616701971661669
// pow_e1 to pow_e4 are close to ln 2, (ln 2)^2/2, (ln 2)^3/6 and (ln 2)^4/24, the series of (2^f -
// 1)/f. prim_pow_magnitude evaluates it by Horner's rule inside S + S*f*(...), so the leading 1
// enters last and exactly, as S itself. f is the distance to the nearest multiple of 1/32 plus
// y*q, around 1/64 at most, so the omitted fifth-order term is near 1.2e-12 relative.
inline constexpr double pow_e1 = 0x1.62e42fefa39efp-1;  // 0.6931471805599453
inline constexpr double pow_e2 = 0x1.ebfbdff82c58fp-3;  // 0.24022650695910072
inline constexpr double pow_e3 = 0x1.c6b08d704a0c0p-5;  // 0.05550410866482158
inline constexpr double pow_e4 = 0x1.3b2ab6fba4e77p-7;  // 0.009618129107628477

} // namespace prim_math_tables
